#include "engine/ftp/FtpClient.h"

#include "engine/ftp/FtpDataChannel.h"
#include "engine/ftp/FtpError.h"
#include "engine/ftp/FtpLogin.h"

#include <QFile>
#include <QSaveFile>

namespace {

constexpr qint64 kChunkSize = 256 * 1024;
// How much of an upload may wait in the socket before the client waits.
constexpr qint64 kMaxPendingWrite = 1 << 20;
// After a failed transfer the server's closing reply is awaited this long at most.
constexpr int kDrainTimeoutMs = 5000;

[[noreturn]] void Refused(const TFtpReply& reply)
{
    throw TFtpError(reply.Text(), reply.code);
}

// Waits for data on the data connection; false when the server closed it.
bool WaitForData(QTcpSocket& socket, int timeoutMs)
{
    if (socket.bytesAvailable() > 0)
        return true;
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket.waitForReadyRead(timeoutMs) || socket.bytesAvailable() > 0)
        return true;
    if (socket.error() == QAbstractSocket::SocketTimeoutError)
        throw TFtpError(QStringLiteral("Нет данных от FTP-сервера за %1 мс").arg(timeoutMs));
    return false;
}

} // namespace

TFtpClient::TFtpClient(const TFtpSettings& settings)
    : settings_(settings), control_(settings.connectTimeoutMs, settings.readTimeoutMs)
{
}

TFtpClient::~TFtpClient() = default;

void TFtpClient::Connect()
{
    loggedIn_ = false;
    featuresKnown_ = false;
    const TFtpEndpoint target = FtpConnectionTarget(settings_);
    control_.Open(target.host, target.port);
    FtpLogIn(control_, settings_);
    const TFtpReply type = control_.Command(QStringLiteral("TYPE I"));
    if (!type.IsCompletion())
        Refused(type);
    loggedIn_ = true;
}

bool TFtpClient::Connected() const
{
    return loggedIn_ && control_.IsUsable();
}

void TFtpClient::RequireConnected() const
{
    if (!Connected())
        throw TFtpError(QStringLiteral("Нет соединения с FTP-сервером"));
}

std::unique_ptr<TFtpDataChannel> TFtpClient::OpenDataChannel()
{
    if (!settings_.passive)
        return TFtpDataChannel::OpenActive(control_);
    if (!featuresKnown_) {
        // EPSV names only a port, which suits connecting to the control peer;
        // asked for only when the server lists it.
        const TFtpReply features = control_.Command(QStringLiteral("FEAT"));
        useEpsv_ = false;
        if (features.code == 211)
            for (const QString& line : features.lines)
                if (line.trimmed().compare(QLatin1String("EPSV"), Qt::CaseInsensitive) == 0)
                    useEpsv_ = true;
        featuresKnown_ = true;
    }
    if (useEpsv_) {
        if (auto channel = TFtpDataChannel::OpenPassive(control_, true))
            return channel;
        useEpsv_ = false;
    }
    return TFtpDataChannel::OpenPassive(control_, false);
}

void TFtpClient::StartTransfer(const QString& command, TFtpDataChannel& data)
{
    transferReplied_ = false;
    const TFtpReply reply = control_.Command(command);
    if (reply.IsCompletion())
        transferReplied_ = true;
    else if (!reply.IsPreliminary())
        Refused(reply);
    try {
        data.Establish();
    } catch (const TFtpError&) {
        control_.MarkBroken();
        throw;
    }
}

void TFtpClient::FinishTransfer(TFtpDataChannel& data)
{
    data.Socket().close();
    if (transferReplied_)
        return;
    const TFtpReply reply = control_.ReadReply();
    if (reply.code != 226 && reply.code != 250)
        Refused(reply);
}

void TFtpClient::AbortTransfer(TFtpDataChannel& data, const QString& message)
{
    data.Socket().abort();
    if (!transferReplied_) {
        // The server answers the broken transfer; its reply says more than
        // ours, and reading it keeps the session usable for the next file.
        const TFtpReply reply = control_.ReadReplyWithin(qMin(kDrainTimeoutMs, settings_.readTimeoutMs));
        if (reply.code >= 400)
            throw TFtpError(message + QStringLiteral(" (") + reply.Text() + QLatin1Char(')'), reply.code);
    }
    throw TFtpError(message);
}

QStringList TFtpClient::List(const QString& path)
{
    RequireConnected();
    std::unique_ptr<TFtpDataChannel> data = OpenDataChannel();
    StartTransfer(QStringLiteral("LIST ") + path, *data);
    QByteArray listing;
    QString failure;
    try {
        while (failure.isEmpty() && WaitForData(data->Socket(), settings_.readTimeoutMs)) {
            listing += data->Socket().readAll();
            if (listing.size() > kMaxListingSize)
                failure = QStringLiteral("Слишком большой список файлов на FTP-сервере");
        }
    } catch (const TFtpError& e) {
        failure = e.Message();
    }
    if (!failure.isEmpty())
        AbortTransfer(*data, failure);
    FinishTransfer(*data);

    QStringList lines;
    for (const QByteArray& raw : listing.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

void TFtpClient::Download(const QString& remote, const QString& local)
{
    RequireConnected();
    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly))
        throw TFtpError(QStringLiteral("Не удаётся создать файл \"%1\": %2").arg(local, file.errorString()));
    std::unique_ptr<TFtpDataChannel> data = OpenDataChannel();
    StartTransfer(QStringLiteral("RETR ") + remote, *data);
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    QTcpSocket& socket = data->Socket();
    QString failure;
    try {
        while (failure.isEmpty() && WaitForData(socket, settings_.readTimeoutMs)) {
            const qint64 got = socket.read(chunk.data(), chunk.size());
            if (got < 0)
                failure = QStringLiteral("Ошибка чтения канала данных FTP: %1").arg(socket.errorString());
            else if (got > 0 && file.write(chunk.constData(), got) != got)
                failure = QStringLiteral("Не удаётся записать файл \"%1\": %2").arg(local, file.errorString());
        }
    } catch (const TFtpError& e) {
        failure = e.Message();
    }
    if (!failure.isEmpty())
        AbortTransfer(*data, failure);
    FinishTransfer(*data);
    if (!file.commit())
        throw TFtpError(QStringLiteral("Не удаётся записать файл \"%1\": %2").arg(local, file.errorString()));
}

void TFtpClient::Upload(const QString& local, const QString& remote)
{
    RequireConnected();
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        throw TFtpError(QStringLiteral("Не удаётся открыть файл \"%1\": %2").arg(local, file.errorString()));
    std::unique_ptr<TFtpDataChannel> data = OpenDataChannel();
    StartTransfer(QStringLiteral("STOR ") + remote, *data);
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    QTcpSocket& socket = data->Socket();
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            AbortTransfer(*data, QStringLiteral("Не удаётся прочитать файл \"%1\": %2").arg(local, file.errorString()));
        if (got == 0)
            break;
        if (socket.write(chunk.constData(), got) != got)
            AbortTransfer(*data, QStringLiteral("Ошибка записи в канал данных FTP: %1").arg(socket.errorString()));
        while (socket.bytesToWrite() > kMaxPendingWrite)
            if (!socket.waitForBytesWritten(settings_.readTimeoutMs))
                AbortTransfer(*data, QStringLiteral("Ошибка записи в канал данных FTP: %1").arg(socket.errorString()));
    }
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(settings_.readTimeoutMs))
            AbortTransfer(*data, QStringLiteral("Ошибка записи в канал данных FTP: %1").arg(socket.errorString()));
    socket.disconnectFromHost();
    FinishTransfer(*data);
}

void TFtpClient::Delete(const QString& remote)
{
    RequireConnected();
    const TFtpReply reply = control_.Command(QStringLiteral("DELE ") + remote);
    if (!reply.IsCompletion())
        Refused(reply);
}

void TFtpClient::Disconnect()
{
    if (control_.IsUsable()) {
        try {
            control_.Send(QStringLiteral("QUIT"));
            control_.ReadReplyWithin(qMin(kDrainTimeoutMs, settings_.readTimeoutMs));
        } catch (const TFtpError&) {
        }
    }
    control_.Close();
    loggedIn_ = false;
}
