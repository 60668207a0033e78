#pragma once

#include "core/engine/transport/TransportCallbacks.h"
#include "core/engine/transport/TransportResult.h"

#include <QString>
#include <QStringList>
#include <functional>

class TJobContext;
struct ExchangeSettings;

// Bounds of a mail conversation: the longest a server may stay silent.
struct TMailOptions {
    int TimeoutMs = 60000;
};

// The mail transport of the receive job: finds each code's newest matching
// letter in the POP3 mailbox, saves its attachments and, with RecDelFile,
// deletes it and the older letters of the same kind. A letter is deleted only
// when every attachment that was to be saved from it was saved; `onFetched`
// hears of each attachment saved for a code. The exchange file is the
// attachment saved last (one code: in RecDir; several codes: the code's file
// in "PC").
TReceiveResult MailReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                           const TFetchedCodeHandler& onFetched = {}, const TMailOptions& options = {});

// The sender of the exchange's letters: SendSenderEmail, else the login.
QString LetterSender(const ExchangeSettings& exchange);

// The mail transport of the send job: one letter per served code through the
// SMTP server, the outgoing archive attached; `delivered` hears of each code
// whose letter the server accepted for every recipient.
TSendResult MailSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                     const TServedCodeTest& served = {}, const TDeliveredCodeHandler& delivered = {},
                     const TMailOptions& options = {});
