#pragma once

#include "MailServers.h"
#include "RecordingJob.h"
#include "TestCertificates.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace mailtest {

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
