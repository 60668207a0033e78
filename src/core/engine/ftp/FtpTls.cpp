#include "core/engine/ftp/FtpTls.h"

#include "core/engine/ftp/FtpError.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>

QSslConfiguration FtpTlsConfiguration(const QString& caFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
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
    socket.setPeerVerifyName(peerName);
    socket.startClientEncryption();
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
    if (reasons.isEmpty())
        reasons << (socket.error() == QAbstractSocket::SocketTimeoutError
                        ? QStringLiteral("нет ответа за %1 мс").arg(timeoutMs)
                        : socket.errorString());
    socket.abort();
    throw TFtpError(QStringLiteral("Не удалось установить защищённое соединение TLS (%1): %2")
                        .arg(what, reasons.join(QStringLiteral("; "))));
}
