#pragma once

#include <QString>

struct ExchangeSettings;

// What a connection check tells the user: whether it went through, and in
// Russian what happened, with the server's own reply where it refused.
struct TCheckOutcome {
    bool ok = false;
    QString text;
};

// Each connects and logs in with the values of the exchange (as the dialog
// holds them, not as stored) and says goodbye; nothing is changed on the
// server. They block for at most a few time-outs: call them from a worker
// thread. caFile adds trusted roots for TLS, as the program setting CAFile.
// The FTP checks list the folder of the remote path.
TCheckOutcome CheckReceiveFtp(const ExchangeSettings& exchange);
TCheckOutcome CheckSendFtp(const ExchangeSettings& exchange);
// The mail checks speak TLS as the page says: none, from the first byte, or
// after STLS / STARTTLS.
// POP3: login and the number of letters.
TCheckOutcome CheckReceiveMail(const ExchangeSettings& exchange, const QString& caFile);
// SMTP: greeting, TLS and, when the server requires it, login.
TCheckOutcome CheckSendMail(const ExchangeSettings& exchange, const QString& caFile);
