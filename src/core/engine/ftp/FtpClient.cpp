#include "core/engine/ftp/FtpClient.h"

#include "core/engine/ftp/FtpDataChannel.h"
#include "core/engine/ftp/FtpError.h"
#include "core/engine/ftp/FtpLogin.h"
#include "core/engine/ftp/FtpRemoteSize.h"
#include "core/engine/ftp/FtpTls.h"
#include "platform/DurableFile.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include <tuple>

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
    // flush() hands Qt's buffer to the kernel, whose pages are all that sync_file_range can write.
    // Errors are ignored because this only spreads the work; the flush at Commit() decides.
    if (!file.flush() || file.handle() < 0)
        return;
    ::sync_file_range(file.handle(), from, length, SYNC_FILE_RANGE_WRITE);
    // The first step (from = 0) only starts writing bytes 0 to 8 MiB. The second starts 8 to 16
    // MiB and waits for the first, so the unwritten data stays around two steps.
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
    // Reset before anything can throw, so that a failed reconnect leaves Connected() false and a
    // new session asks for its features again.
    loggedIn_ = false;
    featuresKnown_ = false;
    const TFtpEndpoint target = FtpConnectionTarget(settings_);
    // The trusted roots are checked before any connection is made.
    const QSslConfiguration tls = settings_.tls ? FtpTlsConfiguration(settings_.caFile) : QSslConfiguration();
    control_.Open(target.host, target.port);
    try {
        // The password never travels before the connection is secured.
        if (settings_.tls)
            control_.StartTls(tls, target.host);
        FtpLogIn(control_, settings_);
        if (settings_.tls) {
            // PBSZ has to precede PROT. PROT P encrypts the data channels too; without it only the
            // commands would be protected.
            for (const QString& command : {QStringLiteral("PBSZ 0"), QStringLiteral("PROT P")}) {
                const TFtpReply reply = control_.Command(command);
                if (!reply.IsCompletion())
                    ThrowRefused(reply);
            }
        }
        // Binary type. In ASCII mode the server could convert line breaks and damage an archive.
        const TFtpReply type = control_.Command(QStringLiteral("TYPE I"));
        if (!type.IsCompletion())
            ThrowRefused(type);
    } catch (const TFtpError&) {
        // A session that is only partly set up is not kept: it lacks the login, the protection or
        // the binary type.
        control_.Close();
        throw;
    }
    loggedIn_ = true;
}

bool TFtpClient::Connected() const
{
    // loggedIn_ stays true when the connection breaks later, so the control channel is asked as
    // well.
    return loggedIn_ && control_.IsUsable();
}

void TFtpClient::RequireConnected() const
{
    if (!Connected())
        throw TFtpError(QStringLiteral("Нет соединения с FTP-сервером"));
}

// FEAT once per session. EPSV names only a port, which suits connecting to
// the control peer; it, MLST and SIZE are used only when the server lists them.
void TFtpClient::LearnFeatures()
{
    if (featuresKnown_)
        return;
    const TFtpReply features = control_.Command(QStringLiteral("FEAT"));
    // All three stay false when the server refuses FEAT. Transfers then use the plain passive
    // command, and FileExists() goes straight to LIST.
    useEpsv_ = useMlst_ = useSize_ = false;
    if (features.code == 211) {
        // The first and last lines of the reply only frame the list: of five lines, mid(1, 3)
        // keeps the three between them.
        for (const QString& line : features.lines.mid(1, features.lines.size() - 2)) {
            // The first word is the command, so "MLST type*;size*;" counts as MLST.
            const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
            useEpsv_ = useEpsv_ || name == u"EPSV";
            useMlst_ = useMlst_ || name == u"MLST";
            useSize_ = useSize_ || name == u"SIZE";
        }
    }
    featuresKnown_ = true;
}

std::unique_ptr<TFtpDataChannel> TFtpClient::OpenDataChannel()
{
    if (!settings_.passive)
        return TFtpDataChannel::OpenActive(control_, settings_.floor);
    LearnFeatures();
    if (useEpsv_) {
        if (auto channel = TFtpDataChannel::OpenPassive(control_, true, settings_.floor))
            return channel;
        useEpsv_ = false;
    }
    return TFtpDataChannel::OpenPassive(control_, false, settings_.floor);
}

// The data channel must already be prepared, because the server may use it as soon as it has the
// command. A preliminary reply means a closing one will follow, a completion reply is itself the
// closing one, and anything else is a refusal.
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
        // The command was accepted but the data channel failed, so a closing reply may still be on
        // its way. Marking the connection broken keeps a later command from reading it.
        control_.MarkBroken();
        throw;
    }
}

TFtpReply TFtpClient::FinalReply()
{
    const TFtpReply reply = control_.ReadReply();
    // Other completion codes do not confirm a finished transfer and are refused as well.
    if (reply.code != 226 && reply.code != 250)
        ThrowRefused(reply);
    return reply;
}

void TFtpClient::FinishTransfer(TFtpDataChannel& data)
{
    data.Close();
    if (!transferReplied_)
        FinalReply();
}

// Always throws. The data channel is closed first, so the server notices the end and can send its
// reply.
void TFtpClient::AbortTransfer(TFtpDataChannel& data, const QString& message)
{
    data.Close();
    if (!transferReplied_) {
        // The server answers the broken transfer; its reply says more than
        // ours, and reading it keeps the session usable for the next file.
        const TFtpReply reply = control_.ReadReplyWithin(qMin(kDrainTimeoutMs, settings_.readTimeoutMs));
        // A reply below 400, such as 226 when the server thinks all went well, does not explain
        // the failure, so the message then goes out alone.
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
        // Only noted here, so that a failed receive and an oversized listing both end in the
        // AbortTransfer() call below.
        failure = e.Message();
    }
    if (!failure.isEmpty())
        AbortTransfer(*data, failure);
    data->Close();
    if (!transferReplied_) {
        // Read here and not through FinishTransfer(), which would throw on the 450 or 550 that
        // means "no such file" for an empty listing.
        const TFtpReply reply = control_.ReadReply();
        // ProFTPD opens the listing of a missing file, sends nothing and
        // only then refuses it.
        const bool emptyAndMissing = listing.trimmed().isEmpty() && (reply.code == 450 || reply.code == 550);
        if (reply.code != 226 && reply.code != 250 && !emptyAndMissing)
            ThrowRefused(reply);
    }

    QStringList lines;
    for (const QByteArray& raw : listing.split('\n')) {
        // Trimming also removes the CR that remains after splitting at LF.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

TFtpRemoteFile TFtpClient::FindFile(const QString& remote)
{
    RequireConnected();
    LearnFeatures();
    // A server that lists a command and then does not know it falls back to
    // the next way; 500 and 502 say "unknown command".
    const auto unknown = [](const TFtpReply& reply) { return reply.code == 500 || reply.code == 502; };
    for (auto [use, verb, found, sizeOf] :
         {std::tuple{&useMlst_, QStringLiteral("MLST "), 250, &FtpSizeOfMlstReply},
          std::tuple{&useSize_, QStringLiteral("SIZE "), 213, &FtpSizeOfSizeReply}}) {
        if (!*use)
            continue;
        const TFtpReply reply = control_.Command(verb + remote);
        if (reply.code == found)
            return {true, sizeOf(reply)};
        if (reply.code == 550)
            return {};
        if (!unknown(reply))
            ThrowRefused(reply);
        *use = false;
    }
    const QStringList listing = List(remote);
    if (listing.isEmpty())
        return {};
    return {true, listing.size() == 1 ? FtpSizeOfListingLine(listing.first()) : std::nullopt};
}

void TFtpClient::Download(const QString& remote, const QString& local, std::optional<qint64> expectedSize)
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
    qint64 written = 0;
    try {
        qint64 flushed = 0;
        while (qint64 got = data->Receive(chunk.data(), chunk.size())) {
            if (!file.Write(chunk.constData(), got)) {
                failure = file.Error();
                break;
            }
            written += got;
            if (settings_.progress)
                settings_.progress(written, expectedSize.value_or(-1));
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
    if (expectedSize && written != *expectedSize)
        throw TFtpError(QStringLiteral("Файл \"%1\" получен с FTP-сервера не полностью: %2 байт из %3, "
                                       "хотя сервер сообщил об успешной передаче")
                            .arg(remote).arg(written).arg(*expectedSize));
    if (!file.Commit(expectedSize))
        throw TFtpError(file.Error());
    if (settings_.progress)
        settings_.progress(written, written);
}

void TFtpClient::Upload(const QString& local, const QString& remote)
{
    RequireConnected();
    QFile file;
    QString error;
    // A FIFO in the archive's place would hang the send in open().
    if (!OpenRegularFile(file, local, error))
        throw TFtpError(QStringLiteral("Файл для отправки не открыт: ") + error);
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<TFtpDataChannel> data = OpenDataChannel();
    StartTransfer(QStringLiteral("STOR ") + remote, *data);
    QString failure;
    try {
        QByteArray piece(kUploadPieceSize, Qt::Uninitialized);
        for (;;) {
            const qint64 got = file.read(piece.data(), piece.size());
            if (got < 0) {
                failure = QStringLiteral("Не удаётся прочитать файл \"%1\": %2").arg(local, file.errorString());
                break;
            }
            if (got == 0)
                break;
            data->SendAll(piece.constData(), got);
            if (settings_.progress)
                settings_.progress(file.pos(), file.size());
        }
        if (failure.isEmpty())
            data->FinishSending();
    } catch (const TFtpError& e) {
        failure = e.Message();
    }
    if (!failure.isEmpty())
        AbortTransfer(*data, failure);
    if (!transferReplied_)
        FinalReply();
}

void TFtpClient::Delete(const QString& remote)
{
    RequireConnected();
    const TFtpReply reply = control_.Command(QStringLiteral("DELE ") + remote);
    if (!reply.IsCompletion())
        ThrowRefused(reply);
}

bool TFtpClient::HasFolder(const QString& path)
{
    RequireConnected();
    const TFtpReply current = control_.Command(QStringLiteral("PWD"));
    if (!current.IsCompletion())
        ThrowRefused(current);
    // 257 "<folder>" ...: a quote inside the name is doubled.
    const QString text = current.Text();
    const qsizetype open = text.indexOf(u'"');
    QString back;
    for (qsizetype i = open + 1; open >= 0 && i < text.size(); ++i) {
        if (text[i] != u'"') {
            back += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == u'"') {
            back += u'"';
            ++i;
        } else {
            break;
        }
    }
    const TFtpReply entered = control_.Command(QStringLiteral("CWD ") + path);
    if (entered.code == 550)
        return false;
    if (!entered.IsCompletion())
        ThrowRefused(entered);
    if (!back.isEmpty()) {
        const TFtpReply left = control_.Command(QStringLiteral("CWD ") + back);
        if (!left.IsCompletion())
            ThrowRefused(left);
    }
    return true;
}

void TFtpClient::Disconnect()
{
    // QUIT ends the session on the server's side; its answer is not awaited.
    // It tells nothing once the last transfer has been confirmed, and vsftpd
    // gives it only after closing the uploaded file, which writes the whole
    // file back to disk first (a quarter of a second for 1 GiB).
    if (control_.IsUsable()) {
        try {
            control_.Send(QStringLiteral("QUIT"));
        } catch (const TFtpError&) {
        }
    }
    control_.Close();
    loggedIn_ = false;
}
