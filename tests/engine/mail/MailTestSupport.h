#pragma once

#include "TestSupport.h"
#include "engine/JobContext.h"
#include "storage/ProgramSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace mailtest {

// A private CA and server certificates made with openssl: one for 127.0.0.1,
// one for another host name, one from a CA nobody trusts.
struct TTestCertificates {
    QString CaFile;
    QString ServerCert, ServerKey;
    QString OtherHostCert, OtherHostKey;
    QString UnknownCaCert, UnknownCaKey;
};
// Fails the current test (ASSERT) when openssl does not work.
void MakeCertificates(const QString& folder, TTestCertificates& out);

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
    testsupport::ChildProcess process_;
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
        QString User, Password;     // AUTH LOGIN required when set
        bool NoEhlo = false;        // refuses EHLO
        QString RefusedRecipient;   // answered 550 at RCPT TO

        TOptions& WithTls(const QString& cert, const QString& key) { Cert = cert; Key = key; return *this; }
        TOptions& WithLogin(const QString& user, const QString& password) { User = user; Password = password; return *this; }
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
    testsupport::ChildProcess process_;
    QString maildir_;
    quint16 port_ = 0;
    QString error_;
};

// The misbehaving POP3 server of tests/servers/pop3_faulty.py.
class TFaultyPop3Server {
public:
    // extraArgs: "--fail-top", "2", ...
    bool Start(const QString& folder, const QStringList& extraArgs);
    quint16 Port() const { return port_; }
    QString Folder() const { return folder_; }
    // The commands the server received, one a line.
    QStringList Commands() const;

private:
    testsupport::ChildProcess process_;
    QString folder_;
    QString log_;
    quint16 port_ = 0;
};

// A job that records its history lines.
class TRecordingJob final : public TJobContext {
public:
    struct TLine {
        QString Text;
        bool IsError = false;
        QString Category;
    };
    TRecordingJob();
    ~TRecordingJob() override;

    void WriteLog(const QString& text, bool isError, const QString& category) override;
    bool Detailed() const override { return true; }
    const TProgramSettings& Settings() const override { return *settings_; }
    TProgramSettings& MutableSettings() { return *settings_; }

    const QList<TLine>& Lines() const { return lines_; }
    QStringList Texts() const;
    bool Has(const QString& text) const;
    bool HasError(const QString& text) const;
    // Every line, one a line, for failure messages.
    std::string Dump() const;

private:
    std::unique_ptr<TProgramSettings> settings_;
    QList<TLine> lines_;
};

// A letter in RFC 5322 form with CR LF line ends. headers: complete header
// lines; body: the body text after the blank line.
QByteArray Letter(const QStringList& headers, const QByteArray& body);
// A multipart/mixed letter: a text part and one base64 attachment per file.
struct TAttachment {
    QByteArray NameParams;  // e.g. "filename=\"a.zip\""
    QByteArray Data;
    QByteArray Encoding = "base64";
    QByteArray RawBody;     // used instead of encoding Data when set
};
QByteArray MultipartLetter(const QString& subject, const QString& date, const QList<TAttachment>& attachments);

// An RFC 5322 date header value for a local moment.
QString MailDate(const QDateTime& moment);

} // namespace mailtest
