#pragma once

#include <QString>
#include <functional>

struct ExchangeSettings;

// What a connection check tells the user: whether it went through, and in
// Russian what happened, with the server's own reply where it refused.
struct TCheckOutcome {
    bool ok = false;
    QString text;
};

// The step a check has come to, told to whoever waits for it
// ("Подключение к FTP-серверу host:21 и вход…"); called on the check's thread.
using TCheckStep = std::function<void(const QString& step)>;

// Each connects and logs in with the values of the exchange (as the dialog
// holds them, not as stored) and says goodbye; nothing is changed on the
// server. They block for at most a few time-outs: call them from a worker
// thread. caFile adds trusted roots for TLS, as the program setting CAFile.
// The FTP checks look for the folder of the remote path and list it; the
// receive check also looks for the file: a missing folder or file is named.
TCheckOutcome CheckReceiveFtp(const ExchangeSettings& exchange, const TCheckStep& step = {});
TCheckOutcome CheckSendFtp(const ExchangeSettings& exchange, const TCheckStep& step = {});
// The mail checks speak TLS as the page says: none, from the first byte, or
// after STLS / STARTTLS.
// POP3: login and the number of letters.
TCheckOutcome CheckReceiveMail(const ExchangeSettings& exchange, const QString& caFile, const TCheckStep& step = {});
// SMTP: greeting, TLS, the login when it is set, and the sender as a letter
// gives it (MAIL FROM): a server that wants a login refuses it here, as it
// would refuse the letter.
TCheckOutcome CheckSendMail(const ExchangeSettings& exchange, const QString& caFile, const TCheckStep& step = {});
