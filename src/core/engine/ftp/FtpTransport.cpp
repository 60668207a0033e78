/*
 * Carries archives between local folders and an FTP server, for receiving, for sending and for
 * storing a dump. The columns of the exchange or task first become client settings, then the job
 * adds its time-outs, CA file and transfer hooks, and only then is a client built from them.
 * Receiving and sending walk a list of codes over one connection, and the length of that list
 * decides both the file names and whether a failed transfer ends the job. Inner handlers deal with
 * the failure of one file, while outer ones catch connection trouble and whatever else escapes, so
 * failures derived from std::exception come back as results and log lines.
 */
#include "core/engine/ftp/FtpTransport.h"

#include "core/engine/context/JobContext.h"
#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"
#include "core/engine/history/FileSize.h"
#include "core/engine/infobase/CodeFiles.h"
#include "core/engine/transport/TransferMeter.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"

#include <QFileInfo>

#include <memory>

namespace {

const QString kFtp = QStringLiteral("FTP");

// The cast picks out TFtpError, whose text is taken as a QString directly; for other exceptions
// the bytes of what() are read as UTF-8.
QString MessageOf(const std::exception& e)
{
    if (const auto* ftp = dynamic_cast<const TFtpError*>(&e))
        return ftp->Message();
    return QString::fromUtf8(e.what());
}

// Blanks around the number are dropped, so " 2121 " gives 2121. Empty or non-numeric text gives 0
// instead of an error.
int PortOf(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : 0;
}

// Host names are trimmed, but logins and passwords pass unchanged, since a blank may belong to
// them. Time-outs, CA file, floor and progress are not set here; ApplyJobSettings fills them in.
TFtpSettings MakeSettings(const QString& host, int port, const QString& user, const QString& password,
                          bool passive, int proxyType, const QString& proxyHost, int proxyPort,
                          const QString& proxyUser, const QString& proxyPassword, bool tls)
{
    TFtpSettings s;
    s.host = host.trimmed();
    s.port = port;
    s.user = user;
    s.password = password;
    s.passive = passive;
    s.proxyType = FtpProxyTypeFromIndex(proxyType);
    s.proxyHost = proxyHost.trimmed();
    s.proxyPort = proxyPort;
    s.proxyUser = proxyUser;
    s.proxyPassword = proxyPassword;
    s.tls = tls;
    return s;
}

// The codes a transport walks through: an empty list still means one (empty) code.
QStringList CodesToWalk(const QStringList& codes)
{
    // The single empty code lets the callers' loops run once, and because the list then has one
    // element, the code does not enter the file names.
    return codes.isEmpty() ? QStringList{QString()} : codes;
}

// The last element of a remote path, "/" and "\" both read as separators.
QString RemoteFileName(const QString& remote)
{
    QString name = remote;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a separator lastIndexOf gives -1, so mid(0) returns the whole name;
    // "out\base\A1.zip" gives "A1.zip".
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

struct TCodeFiles {
    QString local;
    QString remote;
};

// One code: RecDir and the remote file's own name. Several: the infobase's PC
// folder, and the remote prefix followed directly by code + "1.zip".
TCodeFiles ReceiveFiles(const ExchangeSettings& e, const QString& code, bool several)
{
    // No separator is added on the remote side: prefix "/out/" with code "A" gives "/out/A1.zip",
    // while "/out/x_" gives "/out/x_A1.zip".
    if (several)
        return {IncomingCodeFile(e.OneSPath, code), e.RecFTPFile + code + QStringLiteral("1.zip")};
    return {StripTrailingBackslash(e.RecDir) + QLatin1Char('/') + RemoteFileName(e.RecFTPFile), e.RecFTPFile};
}

// One code: SendFile. Several: the infobase's CP folder, code + "0.zip".
TCodeFiles SendFiles(const ExchangeSettings& e, const QString& code, bool several)
{
    // The digit before ".zip" tells the directions apart: code "A" is sent as "A0.zip" and
    // received as "A1.zip".
    if (several)
        return {OutgoingCodeFile(e.OneSPath, code), e.SendFTPFile + code + QStringLiteral("0.zip")};
    return {e.SendFile, e.SendFTPFile};
}

// Looks for the code's file and downloads it. False when the server has no
// such file; throws what failed.
bool DownloadCode(TJobContext& job, TFtpClient& client, const TCodeFiles& files)
{
    // Asking first separates an absent file, which is an ordinary outcome, from a failed download,
    // which throws. The size found here is handed on to Download.
    const TFtpRemoteFile found = client.FindFile(files.remote);
    if (!found.exists) {
        job.WriteLog(QStringLiteral("Файл \"") + files.remote
                         + QStringLiteral("\" отсутствует на FTP-сервере. Проверим, есть ли файл на диске..."),
                     false, kFtp);
        // The caller skips this code without marking the job as ended.
        return false;
    }
    job.WriteLog(QStringLiteral("Загружаем файл \"") + files.remote + QStringLiteral("\" с FTP-сервера"), false, kFtp);
    client.Download(files.remote, files.local, found.size);
    job.WriteLog(QStringLiteral("Записали файл как \"") + files.local + QStringLiteral("\" [") + FileSizeText(files.local)
                     + QStringLiteral("] с FTP-сервера"),
                 false, kFtp);
    return true;
}

// The server's copy may be the only one: it goes only once ours opens as
// an archive.
bool ArchiveOpens(TJobContext& job, const QString& local)
{
    TZipArchive archive;
    // The log line on failure explains why the server's file stays, so the caller needs no message
    // of its own.
    if (archive.Open(local, TZipArchive::TMode::Read))
        return true;
    job.WriteLog(QStringLiteral("Ошибка! ") + archive.LastError() + QStringLiteral(". Файл на FTP-сервере не удаляется."),
                 true, kFtp);
    return false;
}

// A delete the server refuses is only reported: the archive is already here.
void DeleteRemote(TJobContext& job, TFtpClient& client, const QString& remote)
{
    job.WriteDetail(QStringLiteral("Удаляем файл с FTP-сервера"), kFtp);
    // The exception must stop here: in FtpReceive it would otherwise reach the handler that
    // reports a failed download and, with one code, ends the job.
    try {
        client.Delete(remote);
    } catch (const std::exception& e) {
        job.WriteLog(MessageOf(e));
    }
}

// Has to run before the TFtpClient is constructed, because the client receives the settings
// through its constructor.
void ApplyJobSettings(TFtpSettings& settings, TJobContext& job, const TFtpTimeouts& timeouts)
{
    settings.connectTimeoutMs = timeouts.connectMs;
    settings.readTimeoutMs = timeouts.readMs;
    settings.caFile = job.Settings().CAFile();
    settings.floor = JobTransferFloor(job);
    settings.progress = JobTransferProgress(job);
}

// The connect step shared by both flows; nullptr (after its error line) when
// the client is not connected. Throws what connecting threw.
std::unique_ptr<TFtpClient> ConnectClient(TJobContext& job, TFtpSettings settings, const TFtpTimeouts& timeouts,
                                          const QString& connectCategory)
{
    job.WriteDetail(QStringLiteral("Подготавливаем подключение к FTP-серверу"), kFtp);
    ApplyJobSettings(settings, job, timeouts);
    auto client = std::make_unique<TFtpClient>(settings);
    job.WriteDetail(QStringLiteral("Подключаемся к FTP-серверу"), connectCategory);
    client->Connect();
    // Connect can also return without a connection, so the state is checked besides relying on an
    // exception.
    if (!client->Connected()) {
        job.WriteLog(QStringLiteral("Ошибка! Не получается подключиться к FTP."), true, kFtp);
        return nullptr;
    }
    job.WriteDetail(QStringLiteral("Подключились к FTP-серверу"), kFtp);
    return client;
}

void DisconnectClient(TJobContext& job, TFtpClient& client)
{
    job.WriteDetail(QStringLiteral("Отключаемся от FTP-сервера"), kFtp);
    client.Disconnect();
    job.WriteDetail(QStringLiteral("Отключились от FTP-сервера"), kFtp);
}

} // namespace

TFtpSettings ReceiveFtpSettings(const ExchangeSettings& e)
{
    return MakeSettings(e.RecFTPHost, PortOf(e.RecFTPPort), e.RecFtpLogin, e.RecFTPPsw, IsPassive(e.RecFTPPassMode),
                        e.RecFTPProxyType, e.RecFTPProxyHost, PortOf(e.RecFTPProxyPort), e.RecFTPProxyUser,
                        e.RecFTPProxyPsw, IsOn(e.RecFTPTLS));
}

TFtpSettings SendFtpSettings(const ExchangeSettings& e)
{
    return MakeSettings(e.SendFTPHost, PortOf(e.SendFTPPort), e.SendFTPLogin, e.SendFTPPsw,
                        IsPassive(e.SendFTPPassMode), e.SendFTPProxyType, e.SendFTPProxyHost,
                        PortOf(e.SendFTPProxyPort), e.SendFTPProxyUser, e.SendFTPProxyPsw, IsOn(e.SendFTPTLS));
}

// The ports of an archive task go through as they are, whereas those of an exchange are text and
// need PortOf.
TFtpSettings ArchiveFtpSettings(const ArchiveTask& t)
{
    return MakeSettings(t.FTPHost, t.FTPPort, t.FTPLogin, t.FTPPsw, IsPassive(t.FTPMode), t.FTPProxyType,
                        t.FTPProxyHost, t.FTPProxyPort, t.FTPProxyLogin, t.FTPProxyPsw, IsOn(t.FTPTLS));
}

TReceiveResult FtpReceive(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                          const TFetchedCodeHandler& fetched, const TFtpTimeouts& timeouts)
{
    TReceiveResult result;
    const QStringList walk = CodesToWalk(codes);
    // A list with exactly one code counts as the single case: the paths come from RecDir and
    // RecFTPFile, and the code itself is ignored.
    const bool several = walk.size() > 1;
    try {
        std::unique_ptr<TFtpClient> client = ConnectClient(job, ReceiveFtpSettings(exchange), timeouts, kFtp);
        if (!client) {
            // ConnectClient has already written the error line, so only the result is left to set.
            result.EndsJob = true;
            return result;
        }
        for (const QString& code : walk) {
            const TCodeFiles files = ReceiveFiles(exchange, code, several);
            // Set before the download, so the result names the local path even when the server has
            // no such file. With several codes it ends up naming the last one walked.
            result.ExchangeFile = files.local;
            try {
                if (!DownloadCode(job, *client, files))
                    continue;
                // The handler runs before the server's copy is deleted. If it throws, the catch
                // below takes over and that copy stays.
                if (several && fetched)
                    fetched(code);
                // The order of the tests matters: the archive is opened only when deletion is
                // asked for, and deletion happens only after it has opened.
                if (exchange.RecDelFile && ArchiveOpens(job, files.local))
                    DeleteRemote(job, *client, files.remote);
                job.WriteLog(QStringLiteral("Файл загружен с FTP."));
            } catch (const std::exception& e) {
                job.WriteLog(MessageOf(e), true);
                job.WriteLog(QStringLiteral("Ошибка! Невозможно загрузить файл с FTP"), true, kFtp);
                // With several codes the loop goes on with the next one over the same client, and
                // the failure is left in the log without setting EndsJob.
                if (!several) {
                    client->Disconnect();
                    result.EndsJob = true;
                    return result;
                }
            }
        }
        DisconnectClient(job, *client);
    } catch (const std::exception& e) {
        // Takes what ConnectClient threw as well as anything thrown outside the per-code try, such
        // as while disconnecting; each of these ends the job.
        job.WriteLog(MessageOf(e));
        job.WriteLog(QStringLiteral("Ошибка! Проблемы при работе с FTP..."), true, kFtp);
        result.EndsJob = true;
    }
    return result;
}

TSendResult FtpSend(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                    const TServedCodeTest& served, const TFtpTimeouts& timeouts, const TDeliveredCodeHandler& delivered)
{
    const QStringList walk = CodesToWalk(codes);
    const bool several = walk.size() > 1;
    try {
        std::unique_ptr<TFtpClient> client = ConnectClient(job, SendFtpSettings(exchange), timeouts, QString());
        if (!client)
            return {.EndsJob = true};
        for (const QString& code : walk) {
            // The test applies only with several codes and a non-empty callback; a single code is
            // sent without asking it.
            if (several && served && !served(code))
                continue;
            try {
                const TCodeFiles files = SendFiles(exchange, code, several);
                job.WriteDetail(QStringLiteral("Отправляем файл \"") + files.remote + QStringLiteral("\" [")
                                    + FormatFileSize(files.local) + QStringLiteral("] на FTP-сервер"),
                                kFtp);
                client->Upload(files.local, files.remote);
                job.WriteLog(QStringLiteral("Файл загружен на FTP."), false, kFtp);
                // Called after Upload has returned, so a code whose upload threw is not reported
                // as delivered.
                if (several && delivered)
                    delivered(code);
            } catch (const std::exception& e) {
                job.WriteLog(MessageOf(e), true);
                job.WriteLog(QStringLiteral("Ошибка! Невозможно загрузить файл на FTP."), true, kFtp);
                // As in receiving, only the single-code case gives up here; otherwise the
                // remaining codes still get their turn.
                if (!several) {
                    client->Disconnect();
                    return {.EndsJob = true};
                }
            }
        }
        DisconnectClient(job, *client);
    } catch (const std::exception& e) {
        job.WriteLog(MessageOf(e));
        job.WriteLog(QStringLiteral("Ошибка! Проблемы при работе с FTP."), true, kFtp);
        return {.EndsJob = true};
    }
    // Reached also when some of several codes failed or were skipped; those outcomes are found in
    // the log and through the delivered callback.
    return {};
}

bool FtpArchiveUpload(TJobContext& job, const ArchiveTask& task, const QString& target, const TFtpTimeouts& timeouts)
{
    try {
        job.WriteLog(QStringLiteral("Подготавливаем подключение к FTP-серверу"), false, kFtp);
        TFtpSettings settings = ArchiveFtpSettings(task);
        ApplyJobSettings(settings, job, timeouts);
        TFtpClient client(settings);
        job.WriteLog(QStringLiteral("Подключаемся к FTP-серверу"));
        // A refused connection or login is a failed connection, not some other FTP trouble.
        try {
            client.Connect();
        } catch (const std::exception& e) {
            // Control falls through on purpose: the Connected check below then writes the common
            // error line and returns false.
            job.WriteLog(MessageOf(e), true);
        }
        if (!client.Connected()) {
            job.WriteLog(QStringLiteral("Ошибка! Не получается подключиться к FTP."), true, kFtp);
            return false;
        }
        job.WriteLog(QStringLiteral("Подключились к FTP-серверу"), false, kFtp);
        // FTPFile works as a plain prefix: "/dump/" and a local "/tmp/base.zip" give
        // "/dump/base.zip". A folder therefore needs its closing slash in the setting.
        const QString remote = task.FTPFile + QFileInfo(target).fileName();
        job.WriteLog(QStringLiteral("Отправляем файл \"") + remote + QStringLiteral("\" [") + FormatFileSize(target)
                         + QStringLiteral("] на FTP-сервер"),
                     false, kFtp);
        try {
            client.Upload(target, remote);
        } catch (const std::exception& e) {
            job.WriteLog(MessageOf(e), true);
            job.WriteLog(QStringLiteral("Ошибка! Невозможно загрузить файл на FTP."), true, kFtp);
            // The connection is closed here because this return bypasses the normal disconnect
            // below.
            client.Disconnect();
            return false;
        }
        job.WriteLog(QStringLiteral("Файл загружен на FTP."), false, kFtp);
        job.WriteLog(QStringLiteral("Отключаемся от FTP-сервера"), false, kFtp);
        client.Disconnect();
        job.WriteLog(QStringLiteral("Отключились от FTP-сервера"), false, kFtp);
        return true;
    } catch (const std::exception& e) {
        job.WriteLog(MessageOf(e));
        job.WriteLog(QStringLiteral("Ошибка! Проблемы при работе с FTP."), true, kFtp);
        return false;
    }
}
