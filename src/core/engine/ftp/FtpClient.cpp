#include "engine/ftp/FtpClient.h"

#include "engine/ftp/FtpDataChannel.h"
#include "engine/ftp/FtpError.h"
#include "engine/ftp/FtpLogin.h"
#include "platform/DurableFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

namespace {

constexpr qint64 kChunkSize = 1 << 20;
// After a failed transfer the server's closing reply is awaited this long at most.
constexpr int kDrainTimeoutMs = 5000;

// A download is flushed to disk before it replaces the old archive (the
// server's copy may be deleted right after). Writing back each step while the
// data still arrives, and waiting for the step before, keeps that final flush
// short and the dirty pages few.
constexpr qint64 kWriteBackStep = 8 << 20;

void WriteBack(QFileDevice& file, qint64 from, qint64 length)
{
    if (!file.flush() || file.handle() < 0)
        return;
    ::sync_file_range(file.handle(), from, length, SYNC_FILE_RANGE_WRITE);
    if (from >= kWriteBackStep)
        ::sync_file_range(file.handle(), from - kWriteBackStep, kWriteBackStep,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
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
    try {
        FtpLogIn(control_, settings_);
        const TFtpReply type = control_.Command(QStringLiteral("TYPE I"));
        if (!type.IsCompletion())
            ThrowRefused(type);
    } catch (const TFtpError&) {
        control_.Close();
        throw;
    }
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
        ThrowRefused(reply);
    try {
        data.Establish();
    } catch (const TFtpError&) {
        control_.MarkBroken();
        throw;
    }
}

void TFtpClient::FinishTransfer(TFtpDataChannel& data)
{
    data.Close();
    if (transferReplied_)
        return;
    const TFtpReply reply = control_.ReadReply();
    if (reply.code != 226 && reply.code != 250)
        ThrowRefused(reply);
}

void TFtpClient::AbortTransfer(TFtpDataChannel& data, const QString& message)
{
    data.Close();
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
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    QString failure;
    try {
        while (qint64 got = data->Receive(chunk.data(), chunk.size())) {
            listing.append(chunk.constData(), got);
            if (listing.size() > kMaxListingSize) {
                failure = QStringLiteral("Слишком большой список файлов на FTP-сервере");
                break;
            }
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
    RemoveStaleTemporaryFiles(QFileInfo(local).absolutePath(), false);
    TDurableFile file(local);
    if (!file.Open())
        throw TFtpError(file.Error());
    std::unique_ptr<TFtpDataChannel> data = OpenDataChannel();
    StartTransfer(QStringLiteral("RETR ") + remote, *data);
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    QString failure;
    try {
        qint64 written = 0;
        qint64 flushed = 0;
        while (qint64 got = data->Receive(chunk.data(), chunk.size())) {
            if (!file.Write(chunk.constData(), got)) {
                failure = file.Error();
                break;
            }
            written += got;
            if (written - flushed >= kWriteBackStep) {
                WriteBack(file.Device(), flushed, kWriteBackStep);
                flushed += kWriteBackStep;
            }
        }
    } catch (const TFtpError& e) {
        failure = e.Message();
    }
    if (!failure.isEmpty())
        AbortTransfer(*data, failure);
    FinishTransfer(*data);
    if (!file.Commit())
        throw TFtpError(file.Error());
}

void TFtpClient::Upload(const QString& local, const QString& remote)
{
    RequireConnected();
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        throw TFtpError(QStringLiteral("Не удаётся открыть файл \"%1\": %2").arg(local, file.errorString()));
    std::unique_ptr<TFtpDataChannel> data = OpenDataChannel();
    StartTransfer(QStringLiteral("STOR ") + remote, *data);
    QString failure;
    try {
        // Where the system cannot send the file itself, it goes through a buffer.
        bool sent = data->SendFile(file.handle());
        QByteArray chunk(sent ? 0 : kChunkSize, Qt::Uninitialized);
        while (!sent && failure.isEmpty()) {
            const qint64 got = file.read(chunk.data(), chunk.size());
            if (got < 0)
                failure = QStringLiteral("Не удаётся прочитать файл \"%1\": %2").arg(local, file.errorString());
            else if (got == 0)
                sent = true;
            else
                data->SendAll(chunk.constData(), got);
        }
    } catch (const TFtpError& e) {
        failure = e.Message();
    }
    if (!failure.isEmpty())
        AbortTransfer(*data, failure);
    FinishTransfer(*data);
}

void TFtpClient::Delete(const QString& remote)
{
    RequireConnected();
    const TFtpReply reply = control_.Command(QStringLiteral("DELE ") + remote);
    if (!reply.IsCompletion())
        ThrowRefused(reply);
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
