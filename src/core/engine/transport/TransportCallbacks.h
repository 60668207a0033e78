#pragma once

#include <QString>
#include <functional>

// What the receive and send jobs hand their transports (mail, FTP, local copy).

// Called with each code whose archive was fetched, with several codes only
// (the job records it among the fetched codes).
using TFetchedCodeHandler = std::function<void(const QString& code)>;
// Whether a code takes part in a send with several codes; empty: every code.
using TServedCodeTest = std::function<bool(const QString& code)>;
// Called with each code whose archive a send delivered, with several codes
// only (the job learns which codes failed).
using TDeliveredCodeHandler = std::function<void(const QString& code)>;
// How far one transfer of an archive or letter is: the bytes moved so far and
// the whole size, -1 while it is not known. Called from the transfer loops
// for every piece; the last call, with done equal to total, ends the transfer.
using TTransferProgress = std::function<void(qint64 done, qint64 total)>;
