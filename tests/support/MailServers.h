#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// Dovecot serving ROOT/Maildir for "alice"/"secret" on a plain port and,
// with a certificate, on an implicit-TLS port.
class TPop3TestServer {
public:
    // False (with Error()) when it could not start.
    bool Start(const QString& root, const QString& cert = {}, const QString& key = {});
    quint16 Port() const { return port_; }
    quint16 TlsPort() const { return tlsPort_; }
    QString Maildir() const { return root_ + QStringLiteral("/Maildir"); }
    // Puts a letter into the mailbox; letters are numbered in the order added.
    void AddLetter(const QByteArray& letter);
    // Letters in the mailbox now.
    int LetterCount() const;
    // Their contents, in no particular order.
    QList<QByteArray> Letters() const;
    QString Error() const { return error_; }

private:
    ChildProcess process_;
    QString root_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    int added_ = 0;
    QString error_;
};

// aiosmtpd delivering into a Maildir (e.g. the one Dovecot serves).
class TSmtpTestServer {
public:
    struct TOptions {
        QString Cert, Key;          // implicit TLS when set
        QString User, Password;     // AUTH LOGIN or PLAIN required when set
        QString Mechanism;          // the one AUTH mechanism offered; both when empty
        bool NoEhlo = false;        // refuses EHLO
        QString RefusedRecipient;   // answered 550 at RCPT TO

        TOptions& WithTls(const QString& cert, const QString& key) { Cert = cert; Key = key; return *this; }
        TOptions& WithLogin(const QString& user, const QString& password) { User = user; Password = password; return *this; }
        TOptions& Offering(const QString& mechanism) { Mechanism = mechanism; return *this; }
        TOptions& WithoutEhlo() { NoEhlo = true; return *this; }
        TOptions& Refusing(const QString& recipient) { RefusedRecipient = recipient; return *this; }
    };
    bool Start(const QString& maildir, const TOptions& options);
    quint16 Port() const { return port_; }
    // The letters delivered so far, oldest first, as their files hold them.
    QList<QByteArray> Delivered() const;
    // "MAIL FROM<tab>RCPT TO<tab>file" per delivered letter.
    QStringList Envelopes() const;
    QString Error() const { return error_; }

private:
    ChildProcess process_;
    QString maildir_;
    quint16 port_ = 0;
    QString error_;
};

// Exim as a submission server: STARTTLS, then AUTH PLAIN only (not offered
// before TLS), a login needed for every recipient. Letters land in
// ROOT/Maildir; Exim delivers after it has answered, so wait for them.
class TEximTestServer {
public:
    struct TOptions {
        QString Cert, Key;
        QString User = QStringLiteral("base@example.org");
        QString Password = QStringLiteral("s3cret");
        QStringList Refused;        // answered 550 at RCPT TO
        QString SizeLimit;          // e.g. "100K"; offered with SIZE
    };
    bool Start(const QString& root, const TOptions& options);
    quint16 Port() const { return port_; }
    // Waits (bounded) until count letters were delivered; their texts, oldest
    // first. Fewer when they do not come.
    QList<QByteArray> WaitForLetters(int count, int timeoutMs = 20000) const;
    // Exim's own log, for failure messages.
    QString Log() const;
    QString Error() const { return error_; }

private:
    ChildProcess process_;
    QString root_;
    quint16 port_ = 0;
    QString error_;
};

// GNU Mailutils pop3d beside Dovecot: ROOT/INBOX for "alice@localhost" /
// "secret"; Port() insists on STLS before the login, TlsPort() is TLS from
// the first byte.
class TMailutilsPop3TestServer {
public:
    bool Start(const QString& root, const QString& cert, const QString& key);
    quint16 Port() const { return port_; }
    quint16 TlsPort() const { return tlsPort_; }
    void AddLetter(const QByteArray& letter);
    int LetterCount() const;
    // The session transcript so far (passwords masked by the server).
    QString Transcript() const;
    QString Error() const { return error_; }

private:
    ChildProcess process_;
    QString root_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    int added_ = 0;
    QString error_;
};

} // namespace testsupport
