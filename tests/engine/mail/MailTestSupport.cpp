#include "MailTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace mailtest {

using namespace testsupport;

namespace {

bool Run(const QStringList& args, const QString& workDir, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// A key and a certificate for the subject alternative names, signed by the CA.
bool IssueCertificate(const QString& folder, const QString& name, const QString& altNames, const QString& ca,
                      QString* error)
{
    WriteFile(folder + u'/' + name + QStringLiteral(".ext"), ("subjectAltName=" + altNames + "\n").toLatin1());
    return Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
               folder, error)
        && Run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
               folder, error);
}

bool MakeCa(const QString& folder, const QString& name, QString* error)
{
    return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name + " Test CA"},
               folder, error);
}

// Files a server running as another user must read.
void ShareFile(const QString& path)
{
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

} // namespace

void MakeCertificates(const QString& folder, TTestCertificates& out)
{
    QDir().mkpath(folder);
    QString error;
    ASSERT_TRUE(MakeCa(folder, "ca", &error)) << error.toStdString();
    ASSERT_TRUE(MakeCa(folder, "stranger", &error)) << error.toStdString();
    ASSERT_TRUE(IssueCertificate(folder, "server", "IP:127.0.0.1,DNS:localhost", "ca", &error)) << error.toStdString();
    ASSERT_TRUE(IssueCertificate(folder, "otherhost", "DNS:mail.other.example", "ca", &error)) << error.toStdString();
    ASSERT_TRUE(IssueCertificate(folder, "unknownca", "IP:127.0.0.1,DNS:localhost", "stranger", &error))
        << error.toStdString();
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        ShareFile(folder + u'/' + name);
    out.CaFile = folder + "/ca.pem";
    out.ServerCert = folder + "/server.pem";
    out.ServerKey = folder + "/server.key";
    out.OtherHostCert = folder + "/otherhost.pem";
    out.OtherHostKey = folder + "/otherhost.key";
    out.UnknownCaCert = folder + "/unknownca.pem";
    out.UnknownCaKey = folder + "/unknownca.key";
}

bool TPop3TestServer::Start(const QString& root, const QString& cert, const QString& key)
{
    root_ = root;
    port_ = FreePort();
    QStringList args{ServerScript("pop3_server.py"), "--root", root, "--port", QString::number(port_)};
    if (!cert.isEmpty()) {
        tlsPort_ = FreePort();
        while (tlsPort_ == port_)
            tlsPort_ = FreePort();
        args << "--tls-port" << QString::number(tlsPort_) << "--cert" << cert << "--key" << key;
    }
    if (!process_.Start("/usr/bin/python3", args)) {
        error_ = process_.Error();
        return false;
    }
    if (!WaitForPort(port_) || (tlsPort_ && !WaitForPort(tlsPort_))) {
        error_ = QString::fromLocal8Bit(process_.Output())
            + QString::fromLocal8Bit(ReadFile(root + "/dovecot/dovecot.log"));
        return false;
    }
    return true;
}

void TPop3TestServer::AddLetter(const QByteArray& letter)
{
    // Dovecot numbers new letters in the order of the times their names carry.
    ++added_;
    const QString path = QStringLiteral("%1/new/%2.M%3P1.test").arg(Maildir()).arg(1700000000 + added_).arg(added_);
    WriteFile(path, letter);
    struct stat folder {};
    if (::stat(QFile::encodeName(Maildir()).constData(), &folder) == 0) {
        const QByteArray name = QFile::encodeName(path);
        if (::chown(name.constData(), folder.st_uid, folder.st_gid) != 0)
            ADD_FAILURE() << "chown " << path.toStdString();
    }
}

int TPop3TestServer::LetterCount() const
{
    return QDir(Maildir() + "/new").entryList(QDir::Files).size() + QDir(Maildir() + "/cur").entryList(QDir::Files).size();
}

QList<QByteArray> TPop3TestServer::Letters() const
{
    QList<QByteArray> letters;
    for (const QString& sub : {QStringLiteral("/new"), QStringLiteral("/cur")}) {
        for (const QFileInfo& file : QDir(Maildir() + sub).entryInfoList(QDir::Files))
            letters << ReadFile(file.filePath());
    }
    return letters;
}

bool TSmtpTestServer::Start(const QString& maildir, const TOptions& options)
{
    maildir_ = maildir;
    port_ = FreePort();
    QStringList args{ServerScript("smtp_server.py"), "--port", QString::number(port_), "--maildir", maildir};
    if (!options.Cert.isEmpty())
        args << "--cert" << options.Cert << "--key" << options.Key;
    if (!options.User.isEmpty())
        args << "--user" << options.User << "--password" << options.Password;
    if (options.NoEhlo)
        args << "--no-ehlo";
    if (!options.RefusedRecipient.isEmpty())
        args << "--refuse-rcpt" << options.RefusedRecipient;
    if (!process_.Start("/usr/bin/python3", args)) {
        error_ = process_.Error();
        return false;
    }
    if (!WaitForPort(port_)) {
        error_ = QString::fromLocal8Bit(process_.Output());
        return false;
    }
    return true;
}

QStringList TSmtpTestServer::Envelopes() const
{
    const QString log = QFileInfo(maildir_).absolutePath() + "/smtp.log";
    return QString::fromUtf8(ReadFile(log)).split(u'\n', Qt::SkipEmptyParts);
}

QList<QByteArray> TSmtpTestServer::Delivered() const
{
    QList<QByteArray> letters;
    for (const QString& line : Envelopes())
        letters << ReadFile(line.section(u'\t', 2));
    return letters;
}

bool TFaultyPop3Server::Start(const QString& folder, const QStringList& extraArgs)
{
    folder_ = folder;
    log_ = folder + ".log";
    QDir().mkpath(folder);
    port_ = FreePort();
    const QStringList args = QStringList{ServerScript("pop3_faulty.py"), "--port", QString::number(port_),
                                         "--folder", folder, "--log", log_}
        + extraArgs;
    return process_.Start("/usr/bin/python3", args) && WaitForPort(port_);
}

QStringList TFaultyPop3Server::Commands() const
{
    return QString::fromUtf8(ReadFile(log_)).split(u'\n', Qt::SkipEmptyParts);
}

TRecordingJob::TRecordingJob()
    : settings_(std::make_unique<TProgramSettings>())
{
}

TRecordingJob::~TRecordingJob() = default;

void TRecordingJob::WriteLog(const QString& text, bool isError, const QString& category)
{
    lines_.append({text, isError, category});
}

QStringList TRecordingJob::Texts() const
{
    QStringList texts;
    for (const TLine& line : lines_)
        texts << line.Text;
    return texts;
}

bool TRecordingJob::Has(const QString& text) const
{
    return Texts().contains(text);
}

bool TRecordingJob::HasError(const QString& text) const
{
    for (const TLine& line : lines_) {
        if (line.IsError && line.Text == text)
            return true;
    }
    return false;
}

std::string TRecordingJob::Dump() const
{
    QString all;
    for (const TLine& line : lines_)
        all += (line.IsError ? QStringLiteral("!!! ") : QStringLiteral("    ")) + u'[' + line.Category + QStringLiteral("] ")
            + line.Text + u'\n';
    return all.toStdString();
}

QByteArray Letter(const QStringList& headers, const QByteArray& body)
{
    QByteArray out;
    for (const QString& header : headers)
        out += header.toUtf8() + "\r\n";
    out += "\r\n" + body;
    return out;
}

QByteArray MultipartLetter(const QString& subject, const QString& date, const QList<TAttachment>& attachments)
{
    QStringList headers{"From: peer@example.org", "To: base@example.org", "Subject: " + subject, "MIME-Version: 1.0",
                        "Content-Type: multipart/mixed; boundary=\"=_b0\""};
    if (!date.isEmpty())
        headers << "Date: " + date;
    QByteArray body = "--=_b0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nexchange\r\n";
    for (const TAttachment& a : attachments) {
        body += "--=_b0\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: " + a.Encoding
            + "\r\nContent-Disposition: attachment; " + a.NameParams + "\r\n\r\n";
        if (!a.RawBody.isEmpty()) {
            body += a.RawBody + "\r\n";
            continue;
        }
        const QByteArray encoded = a.Data.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            body += encoded.mid(i, 76) + "\r\n";
    }
    body += "--=_b0--\r\n";
    return Letter(headers, body);
}

QString MailDate(const QDateTime& moment)
{
    const int offset = moment.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? u'-' : u'+')
                             .arg(qAbs(offset) / 60, 2, 10, QChar(u'0'))
                             .arg(qAbs(offset) % 60, 2, 10, QChar(u'0'));
    return QLocale::c().toString(moment, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone;
}

} // namespace mailtest
