#include "core/engine/ftp/FtpTls.h"

#include "core/engine/ftp/FtpError.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>

namespace {

// The system's roots, read again only when a folder they come from has
// changed (a root added or withdrawn): reading and parsing the three hundred
// of them cost 60 ms of processor time at the start of every session.
QList<QSslCertificate> SystemRoots()
{
    QString state;
    // Where Qt looks for them on Linux.
    for (const char* folder : {"/etc/ssl/certs", "/usr/lib/ssl/certs", "/usr/share/ssl",
                               "/etc/pki/ca-trust/extracted/pem/directory-hash", "/usr/local/ssl", "/var/ssl/certs",
                               "/usr/local/ssl/certs", "/etc/openssl/certs", "/opt/openssl/certs", "/etc/ssl"}) {
        const QFileInfo info(QString::fromLatin1(folder));
        state += (info.exists() ? QString::number(info.lastModified().toMSecsSinceEpoch()) : QStringLiteral("-"))
            + QLatin1Char(',');
    }
    static QMutex lock;
    static QString readFor;
    static QList<QSslCertificate> roots;
    const QMutexLocker locked(&lock);
    if (state != readFor || roots.isEmpty()) {
        roots = QSslConfiguration::systemCaCertificates();
        readFor = state;
    }
    return roots;
}

} // namespace

QSslConfiguration FtpTlsConfiguration(const QString& caFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    QList<QSslCertificate> roots = SystemRoots();
    if (!caFile.isEmpty()) {
        if (!QFile::exists(caFile))
            throw TFtpError(QStringLiteral("Файл корневых сертификатов \"%1\" не найден").arg(caFile));
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty())
            throw TFtpError(QStringLiteral("В файле \"%1\" нет корневых сертификатов").arg(caFile));
        roots += extra;
    }
    config.setCaCertificates(roots);
    return config;
}

void FtpStartClientTls(QSslSocket& socket, const QSslConfiguration& config, const QString& peerName, int timeoutMs,
                       const QString& what)
{
    socket.setSslConfiguration(config);
    // The certificate is matched against this name, whatever address the socket was connected to.
    socket.setPeerVerifyName(peerName);
    socket.startClientEncryption();
    // One time budget covers handshake and flush: of 10000 ms, a handshake of 4000 leaves about
    // 6000 for the loop below.
    const QDeadlineTimer deadline(timeoutMs);
    if (socket.waitForEncrypted(timeoutMs)) {
        // The handshake's last message may still sit in Qt's buffer; a server
        // that sends first (a download, a listing) waits for it.
        socket.flush();
        while (socket.encryptedBytesToWrite() > 0 && !deadline.hasExpired())
            socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        if (socket.encryptedBytesToWrite() == 0)
            return;
    }
    QStringList reasons;
    for (const QSslError& error : socket.sslHandshakeErrors())
        reasons << error.errorString();
    // No certificate or handshake error was recorded, so the cause is a time-out or the socket's
    // own error.
    if (reasons.isEmpty())
        reasons << (socket.error() == QAbstractSocket::SocketTimeoutError
                        ? QStringLiteral("нет ответа за %1 мс").arg(timeoutMs)
                        : socket.errorString());
    socket.abort();
    throw TFtpError(QStringLiteral("Не удалось установить защищённое соединение TLS (%1): %2")
                        .arg(what, reasons.join(QStringLiteral("; "))));
}
