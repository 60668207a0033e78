#pragma once

#include "engine/mail/MailConnection.h"

#include <QByteArray>
#include <QString>

class QIODevice;

// An SMTP client (RFC 5321): EHLO, falling back to HELO; AUTH LOGIN when a
// login is asked for; MAIL FROM, RCPT TO, DATA with dot-stuffing; QUIT.
// Blocking, on the calling thread; failures throw TMailError.
class TSmtpClient {
public:
    // With authenticate false, login and password are not used.
    TSmtpClient(const TMailServer& server, bool authenticate, QString login, QString password);
    ~TSmtpClient();
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    // Connects, greets and logs in.
    void Connect();
    // Sends one letter: letter holds the whole message (headers and body),
    // read to its end and stuffed on the way.
    void Send(const QString& sender, const QString& recipient, QIODevice& letter);
    // "QUIT" and close; never throws.
    void Disconnect();

private:
    // Reads a (possibly multi-line) reply; returns its code and its text.
    int ReadReply(QByteArray* text = nullptr);
    void Expect(const QByteArray& command, const QByteArray& shownAs, std::initializer_list<int> codes);
    void Login();
    // Drops an unfinished transaction; never throws.
    void Reset();
    void SendData(QIODevice& letter);

    TMailConnection connection_;
    bool authenticate_;
    QString login_;
    QString password_;
};
