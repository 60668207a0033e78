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
