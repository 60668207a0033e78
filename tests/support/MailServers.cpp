/*
 * Runs mail servers through Python helper scripts and checks their mail as plain files on disk.
 * Each Start keeps the root or Maildir path, then hands StartOnFreePorts a lambda that picks the
 * ports, lists them in ports and returns the script's arguments. The later calls build their paths
 * from that kept folder, so Start has to come first. Letters are added, counted and read in the
 * Maildir folders themselves, with no mail session involved.
 */
#include "MailServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Draws again until the number differs from taken, because the plain and the TLS listener of one
// server cannot share a port.
quint16 OtherFreePort(quint16 taken)
{
    quint16 port = FreePort();
    while (port == taken)
        port = FreePort();
    return port;
}

} // namespace

bool TPop3TestServer::Start(const QString& root, const QString& cert, const QString& key)
{
    root_ = root;
    const bool started = StartOnFreePorts(process_, "/usr/bin/python3", [&](QList<quint16>& ports) {
        port_ = FreePort();
        ports << port_;
        QStringList args{ServerScript("pop3_server.py"), "--root", root, "--port", QString::number(port_)};
        // Without a certificate no TLS port is drawn, and tlsPort_ keeps its value, 0 on a fresh
        // object.
        if (!cert.isEmpty()) {
            tlsPort_ = OtherFreePort(port_);
            ports << tlsPort_;
            args << "--tls-port" << QString::number(tlsPort_) << "--cert" << cert << "--key" << key;
        }
        return args;
    }, error_);
    // The server's own log is added to the error, so that a failed start shows its cause in the
    // test output.
    if (!started)
        error_ += QString::fromLocal8Bit(ReadFile(root + "/dovecot/dovecot.log"));
    return started;
}

void TPop3TestServer::AddLetter(const QByteArray& letter)
{
    // Dovecot numbers new letters in the order of the times their names carry.
    ++added_;
    // The first letter is named 1700000001.M1P1.test and the second 1700000002.M2P1.test, so the
    // order holds even when both are added within one second of real time.
    const QString path = QStringLiteral("%1/new/%2.M%3P1.test").arg(Maildir()).arg(1700000000 + added_).arg(added_);
    WriteFile(path, letter);
    struct stat folder {};
    // The new file belongs to the user running the test; it gets the Maildir's owner and group so
    // that a server working as that user can handle it. When stat fails, the owner stays as it is
    // and no failure is reported.
    if (::stat(QFile::encodeName(Maildir()).constData(), &folder) == 0) {
        const QByteArray name = QFile::encodeName(path);
        if (::chown(name.constData(), folder.st_uid, folder.st_gid) != 0)
            ADD_FAILURE() << "chown " << path.toStdString();
    }
}

int TPop3TestServer::LetterCount() const
{
    // A Maildir keeps fresh letters in new and those a reader has taken over in cur, so both are
    // summed. A missing folder counts as 0.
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
    return StartOnFreePorts(process_, "/usr/bin/python3", [&](QList<quint16>& ports) {
        port_ = FreePort();
        ports << port_;
        QStringList args{ServerScript("smtp_server.py"), "--port", QString::number(port_), "--maildir", maildir};
        // Each switch is passed only when its option is set; the key and the password go along
        // with Cert and User and are not checked themselves.
        if (!options.Cert.isEmpty())
            args << "--cert" << options.Cert << "--key" << options.Key;
        if (!options.User.isEmpty())
            args << "--user" << options.User << "--password" << options.Password;
        if (!options.Mechanism.isEmpty())
            args << "--auth-only" << options.Mechanism;
        if (options.NoEhlo)
            args << "--no-ehlo";
        if (!options.RefusedRecipient.isEmpty())
            args << "--refuse-rcpt" << options.RefusedRecipient;
        return args;
    }, error_);
}

QStringList TSmtpTestServer::Envelopes() const
{
    // The log lies beside the Maildir: /tmp/t/Maildir gives /tmp/t/smtp.log. The path must not end
    // in a slash, or the log would be looked for inside the Maildir.
    const QString log = QFileInfo(maildir_).absolutePath() + "/smtp.log";
    return QString::fromUtf8(ReadFile(log)).split(u'\n', Qt::SkipEmptyParts);
}

QList<QByteArray> TSmtpTestServer::Delivered() const
{
    QList<QByteArray> letters;
    // Section 2 is everything after the second tab, here the file's path. The order of the letters
    // is that of the log lines.
    for (const QString& line : Envelopes())
        letters << ReadFile(line.section(u'\t', 2));
    return letters;
}

bool TEximTestServer::Start(const QString& root, const TOptions& options)
{
    root_ = root;
    const bool started = StartOnFreePorts(process_, "/usr/bin/python3", [&](QList<quint16>& ports) {
        port_ = FreePort();
        ports << port_;
        QStringList args{ServerScript("smtp_exim.py"), "--root", root + "/exim", "--port", QString::number(port_),
                         "--maildir", root + "/Maildir", "--cert", options.Cert, "--key", options.Key,
                         "--user", options.User, "--password", options.Password};
        // The switch is repeated for each refused address.
        for (const QString& refused : options.Refused)
            args << "--refuse" << refused;
        if (!options.SizeLimit.isEmpty())
            args << "--size-limit" << options.SizeLimit;
        return args;
    }, error_);
    if (!started)
        error_ += Log();
    return started;
}

// Polls the new folder every 50 ms. The folder is listed before the time is checked, so it is read
// at least once even with a timeout of 0, and the result can hold more than count letters.
QList<QByteArray> TEximTestServer::WaitForLetters(int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QFileInfoList files;
    for (;;) {
        // Sorting by time puts the newest first, hence Reversed for oldest first.
        files = QDir(root_ + "/Maildir/new").entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
        if (files.size() >= count || timer.elapsed() > timeoutMs)
            break;
        QThread::msleep(50);
    }
    QList<QByteArray> letters;
    for (const QFileInfo& file : files)
        letters << ReadFile(file.filePath());
    return letters;
}

QString TEximTestServer::Log() const
{
    return QString::fromLocal8Bit(ReadFile(root_ + "/exim/log/mainlog") + ReadFile(root_ + "/exim/log/paniclog"));
}

bool TMailutilsPop3TestServer::Start(const QString& root, const QString& cert, const QString& key)
{
    root_ = root;
    const bool started = StartOnFreePorts(process_, "/usr/bin/python3", [&](QList<quint16>& ports) {
        port_ = FreePort();
        // Both ports are always drawn here, as this server is started with TLS in every case.
        tlsPort_ = OtherFreePort(port_);
        ports << port_ << tlsPort_;
        return QStringList{ServerScript("pop3_mailutils.py"), "--root", root, "--port", QString::number(port_),
                           "--tls-port", QString::number(tlsPort_), "--cert", cert, "--key", key};
    }, error_);
    if (!started)
        error_ += Transcript();
    return started;
}

void TMailutilsPop3TestServer::AddLetter(const QByteArray& letter)
{
    // Mailutils reads a Maildir letter with the Unix line ends it stores.
    ++added_;
    // The replacement works in place, so it is done on a copy and the caller's letter keeps its CR
    // LF.
    WriteFile(QStringLiteral("%1/INBOX/new/%2.M%3P1.test").arg(root_).arg(1700000000 + added_).arg(added_),
              QByteArray(letter).replace("\r\n", "\n"));
}

int TMailutilsPop3TestServer::LetterCount() const
{
    return QDir(root_ + "/INBOX/new").entryList(QDir::Files).size()
        + QDir(root_ + "/INBOX/cur").entryList(QDir::Files).size();
}

QString TMailutilsPop3TestServer::Transcript() const
{
    return QString::fromLocal8Bit(ReadFile(root_ + "/mailutils/transcript.log"));
}

} // namespace testsupport
