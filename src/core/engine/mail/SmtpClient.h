#pragma once

#include "core/engine/mail/MailConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// What the server offers after EHLO (RFC 5321 extensions).
struct TSmtpExtensions {
    // EHLO was answered; after HELO nothing is known.
    bool Extended = false;
    bool StartTls = false;
    // SIZE (RFC 1870): the server takes a declared letter size.
    bool Size = false;
    // AUTH mechanisms (RFC 4954), upper case.
    QStringList Auth;
};

// Reads the extension lines of an EHLO answer (the lines after the greeting
// line, without their "250-" / "250 " prefix).
TSmtpExtensions ParseSmtpExtensions(const QList<QByteArray>& lines);

// A recipient the server would not take, with its answer.
struct TSmtpRefusal {
    QString Address;
    QString Reply;
};

// What became of one letter.
struct TSmtpDelivery {
    // The server took the letter for at least one recipient.
    bool Sent = false;
    QList<TSmtpRefusal> Refused;
};

// An SMTP client (RFC 5321): EHLO, falling back to HELO; STARTTLS (RFC 3207)
// when the server is to be upgraded; AUTH PLAIN or LOGIN, whichever the
// server offers, when a login is asked for; MAIL FROM (with SIZE when
// offered), RCPT TO, DATA with dot-stuffing; QUIT. Blocking, on the calling
// thread; failures throw TMailError.
class TSmtpClient {
public:
    // With authenticate false, login and password are not used.
    TSmtpClient(const TMailServer& server, bool authenticate, QString login, QString password);
    ~TSmtpClient();
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    // Connects, greets, upgrades to TLS when asked to and logs in. With the
    // upgrade asked for, nothing about the login goes out before TLS.
    void Connect();
    // Sends one letter to every recipient the server accepts: letter holds
    // the whole message (headers and body), read to its end and stuffed on
    // the way; size is its length, declared when the server takes SIZE.
    TSmtpDelivery Send(const QString& sender, const QStringList& recipients, QIODevice& letter, qint64 size);
    // Whether the server would take a letter from sender, as Send asks it
    // (MAIL FROM), then drops the transaction; a refusal throws with the
    // server's reply (530 from a server that wants a login first).
    void TrySender(const QString& sender);
    // "QUIT" and close; never throws.
    void Disconnect();

private:
    // Reads a (possibly multi-line) reply; returns its code, its last line
    // and, when asked, the text of every line after the code.
    int ReadReply(QByteArray* text = nullptr, QList<QByteArray>* lines = nullptr);
    void Expect(const QByteArray& command, const QByteArray& shownAs, std::initializer_list<int> codes);
    void Greet();
    void UpgradeToTls();
    void Login();
    void LoginPlain();
    void LoginWithPrompts();
    // Drops an unfinished transaction; never throws.
    void Reset();
    void SendData(QIODevice& letter);

    TMailConnection connection_;
    bool authenticate_;
    QString login_;
    QString password_;
    TSmtpExtensions extensions_;
};
