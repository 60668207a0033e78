#pragma once

#include "engine/TransportCallbacks.h"

#include <QString>
#include <QStringList>
#include <functional>

class TJobContext;
struct ExchangeSettings;

// Bounds of a mail conversation: the longest a server may stay silent.
struct TMailOptions {
    int TimeoutMs = 60000;
};

// What the receive step leaves for the receive job.
struct TMailReceiveResult {
    // A failure that ends the job was reported.
    bool EndsJob = false;
    // The archive saved last (one code: in RecDir; several codes: the code's
    // file in "PC"); empty when nothing was saved.
    QString ExchangeFile;
    // Several codes: the codes whose archive was saved, in order.
    QStringList FetchedCodes;
};

// The mail transport of the receive job: finds each code's newest matching
// letter in the POP3 mailbox, saves its attachments and, with RecDelFile,
// deletes it and the older letters of the same kind. A letter is deleted only
// when every attachment that was to be saved from it was saved.
TMailReceiveResult MailReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                               const TFetchedCodeHandler& onFetched = {}, const TMailOptions& options = {});

struct TMailSendResult {
    bool EndsJob = false;
    // The codes whose letter the server accepted, in order.
    QStringList SentCodes;
};

// The sender of the exchange's letters: SendSenderEmail, else the login.
QString LetterSender(const ExchangeSettings& exchange);

// The mail transport of the send job: one letter per served code through the
// SMTP server, the outgoing archive attached.
TMailSendResult MailSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                         const TServedCodeTest& served = {}, const TMailOptions& options = {});
