#include "core/engine/jobs/RecThread.h"

#include "core/engine/configurator/Configurator.h"
#include "core/engine/configurator/ConfiguratorLog.h"
#include "core/engine/configurator/ParameterFile.h"
#include "core/engine/contents/InjectedFiles.h"
#include "core/engine/contents/LogAttachments.h"
#include "core/engine/contents/ReceivedList.h"
#include "core/engine/ftp/FtpTransport.h"
#include "core/engine/history/History.h"
#include "core/engine/infobase/CodeFiles.h"
#include "core/engine/infobase/FreeInfobase.h"
#include "core/engine/jobs/DialUp.h"
#include "core/engine/jobs/ExchangeJobSteps.h"
#include "core/engine/jobs/LoadedCodes.h"
#include "core/engine/jobs/RunLists.h"
#include "core/engine/local/LocalCopy.h"
#include "core/engine/mail/MailTransport.h"
#include "core/engine/mail/ReceivedMailFile.h"
#include "core/engine/transport/TransportResult.h"
#include "core/engine/zip/FirstEntryDate.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr TJobDirection Receive = TJobDirection::Receive;

// Removes the stop file this job created, however the job ends after
// freeing the infobase; the normal path removes it right after the
// Configurator run.
class TStopFileGuard {
public:
    TStopFileGuard(TJobContext& job, const QString& infobaseFolder) : job_(job), folder_(infobaseFolder) {}
    ~TStopFileGuard()
    {
        if (!armed_)
            return;
        try {
            RemoveStopFile(job_, folder_);
        } catch (...) {
            QFile::remove(StopFilePath(folder_));
        }
    }
    TStopFileGuard(const TStopFileGuard&) = delete;
    TStopFileGuard& operator=(const TStopFileGuard&) = delete;

    // False when forcing the users off failed.
    bool FreeInfobase(const ExchangeSettings& exchange)
    {
        armed_ = true;
        return ::FreeInfobase(job_, folder_, exchange.RecAutoClosePause, IsOn(exchange.RecHardFreeUsers));
    }
    void Remove()
    {
        RemoveStopFile(job_, folder_);
        armed_ = false;
    }

private:
    TJobContext& job_;
    QString folder_;
    bool armed_ = false;
};

// A configuration file: the extension after the last "." of the entry's own
// name is ".md" in any letter case (1C writes "1Cv7.MD").
bool IsConfigurationEntry(const QString& entryName)
{
    const QString fileName = entryName.mid(entryName.lastIndexOf(u'\\') + 1);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot >= 0 && fileName.mid(dot).toLower() == u".md";
}

// An archive with a configuration is loaded in exclusive mode; the test
// matters only while users are connected.
bool ConfigurationFound(TJobContext& job, const ExchangeSettings& exchange, const QString& exchangeFile)
{
    if (!IsOn(exchange.RecMono) || !QFileInfo(exchangeFile).isFile() || !UsersConnected(exchange.OneSPath))
        return false;
    for (const QString& name : ReadLocalEntryNames(exchangeFile)) {
        if (IsConfigurationEntry(name)) {
            job.WriteLog(QStringLiteral("Найден MD-файл!"));
            return true;
        }
    }
    return false;
}

// A large archive is loaded with the users asked to leave, in shared mode still.
bool TooBigForConnectedUsers(TJobContext& job, const ExchangeSettings& exchange, const QString& exchangeFile)
{
    const QFileInfo file(exchangeFile);
    if (!IsOn(exchange.RecMonoOnSize) || !file.isFile() || !UsersConnected(exchange.OneSPath))
        return false;
    if (qint64(exchange.RecArcSize) >= file.size() / 1024)
        return false;
    job.WriteLog(QStringLiteral("Размер файла больше допустимого для выполнения обновления в разделенном режиме!"));
    return true;
}

// With several codes the exit code alone makes no success: a code whose
// archive was there but whose load the log does not show fails the job, so
// that the schedule tries again; the codes loaded keep their data.
bool EveryCodeLoaded(TJobContext& job, const ExchangeSettings& exchange, const QStringList& codes,
                     const QString& parameterFile)
{
    QStringList withArchive;
    for (const QString& code : codes)
        if (QFileInfo(IncomingCodeFile(exchange.OneSPath, code)).isFile())
            withArchive << code;
    const QString logPath = ConfiguratorLogPath(parameterFile);
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        job.WriteLog(QStringLiteral("Ошибка! Не удалось прочитать лог-файл 1С \"%1\".").arg(logPath), true);
        return false;
    }
    const QStringList notLoaded = CodesNotLoaded(DecodeText(log.readAll(), job.Settings().CodePage()), withArchive);
    if (notLoaded.isEmpty())
        return true;
    job.WriteLog(QStringLiteral("Ошибка! Не загружены данные ИБ %1.").arg(QuotedCodes(notLoaded)), true);
    return false;
}

// The file an archive of one code is looked for under when the transport
// named none (no letter found): code + "1.zip" in RecDir, or RecHeader
// without a code.
QString UsualExchangeFile(const ExchangeSettings& exchange)
{
    const QString code = exchange.BaseCode.trimmed();
    return StripTrailingBackslash(exchange.RecDir) + u'/'
           + (code.isEmpty() ? exchange.RecHeader.trimmed() : code + QStringLiteral("1.zip"));
}

void DeleteExchangeFile(TJobContext& job, const QString& exchangeFile)
{
    job.WriteLog(QStringLiteral("Удаляем файл обмена \"%1\"...").arg(exchangeFile));
    QFile::remove(exchangeFile);
}

} // namespace

TRecThread::TRecThread(TJobHost& host, int exchangeId, int scheduleEntryId, bool mergedRun, bool closeAfter)
    : TJobThread(host, Receive, exchangeId, scheduleEntryId, closeAfter), mergedRun_(mergedRun)
{
}

bool TRecThread::Work(const ExchangeSettings& exchange)
{
    const QStringList codes = JobCodeList(exchange.BaseCode);
    const bool several = codes.size() > 1;
    // A Configurator of ours that outlived a crash of the program may still be
    // loading here: nothing is fetched, freed or stopped beside it.
    if (!CheckNoConfiguratorRunning(*this, exchange.OneSPath, exchange.OneSTimeout))
        return false;
    RemoveStopFile(*this, exchange.OneSPath);
    if (!DialConnection(*this, exchange, Receive))
        return false;
    QString exchangeFile;
    if (!FetchArchives(exchange, codes, exchangeFile))
        return false;
    if (!CheckOneCProgram(*this) || !CheckInfobaseFolder(*this, exchange.OneSPath))
        return false;
    PrepareOneCRegistry(*this, exchange.OneSPath, TConfiguratorVariant::Receive);
    if (IsOn(exchange.RecCheckOldFile) && !several && !CheckArchiveAge(exchange, exchangeFile))
        return false;
    if (IsOn(exchange.RecExtrLog))
        ExtractAttachedLogs(exchange, codes, exchangeFile);
    if (IsOn(exchange.InjRec) || IsOn(exchange.InjSend))
        ExtractInjectedContents(exchange, codes, exchangeFile);

    const bool configurationFound = ConfigurationFound(*this, exchange, exchangeFile);
    const bool bigFile = TooBigForConnectedUsers(*this, exchange, exchangeFile);
    TStopFileGuard stopFile(*this, exchange.OneSPath);
    if ((configurationFound || bigFile)
        && (!CheckNoConfiguratorRunning(*this, exchange.OneSPath) || !stopFile.FreeInfobase(exchange)))
        return false;

    const QString parameterFile = WriteReceiveParameterFile(exchange, configurationFound);
    if (parameterFile.isEmpty())
        return false;
    const int result = RunExchangeConfigurator(*this, exchange, parameterFile);
    if (!ConfiguratorRan(result))
        return CheckConfiguratorResult(*this, TConfiguratorVariant::Receive, result);
    if (!CheckConfiguratorLog(*this, TConfiguratorVariant::Receive, parameterFile, int(codes.size())))
        return false;
    stopFile.Remove();
    if (!CheckConfiguratorResult(*this, TConfiguratorVariant::Receive, result))
        return false;
    if (several && !EveryCodeLoaded(*this, exchange, codes, parameterFile))
        return false;

    if (!several && exchange.RecDelLocFileAfter)
        DeleteExchangeFile(*this, exchangeFile);
    return true;
}

void TRecThread::WriteRunStamps(const ExchangeSettings&)
{
    WriteExchangeStamp(Database(), ExchangeId(), QStringLiteral("LastRecDate"), archiveDate_);
    WriteExchangeStamp(Database(), ExchangeId(), QStringLiteral("LastDoRead"), TMoment::FromDateTime(Clock().Now()));
}

void TRecThread::RecordFetchedCode(const QString& code)
{
    OnMainThread([&] { Host().RunLists().AddStatusItem(ExchangeId(), code); });
}

// The transport step, chosen by RecMailFTP. False when its failure ends the job.
bool TRecThread::FetchArchives(const ExchangeSettings& exchange, const QStringList& codes, QString& exchangeFile)
{
    const TFetchedCodeHandler fetched = [this](const QString& code) { RecordFetchedCode(code); };
    const TReceiveResult received = RunTransportStep(*this, exchange, Receive, [&] {
        switch (exchange.RecMailFTP) {
        case kTransportMail: {
            TReceiveResult mail = MailReceive(*this, exchange, codes, fetched);
            if (codes.size() == 1 && !mail.EndsJob)
                KeepTrackOfMailArchive(exchange, mail.ExchangeFile);
            return mail;
        }
        case kTransportFtp:
            return FtpReceive(*this, exchange, codes, fetched);
        default:
            return LocalReceive(*this, exchange, codes, fetched);
        }
    });
    exchangeFile = received.ExchangeFile;
    return !received.EndsJob;
}

// One code by mail: the name of an archive saved is kept until the next one.
// Without a letter, an archive saved by a run cut off before its load (the
// letter already deleted) is taken from disk, under that name or the usual
// one, as the FTP receive takes the file on disk; the age test then judges it.
void TRecThread::KeepTrackOfMailArchive(const ExchangeSettings& exchange, QString& exchangeFile)
{
    if (!exchangeFile.isEmpty()) {
        RememberReceivedMailFile(Database(), ExchangeId(), exchangeFile);
        return;
    }
    for (const QString& candidate : {ReceivedMailFile(Database(), ExchangeId()), UsualExchangeFile(exchange)}) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
            exchangeFile = candidate;
            WriteLog(QStringLiteral("Файл \"%1\" найден на диске.").arg(exchangeFile));
            return;
        }
    }
}

// One code only: the archive must be newer than the last one loaded. Without
// a fetched file (no letter found) the file the archive would have been saved
// as is looked at.
bool TRecThread::CheckArchiveAge(const ExchangeSettings& exchange, QString& exchangeFile)
{
    if (exchangeFile.isEmpty())
        exchangeFile = UsualExchangeFile(exchange);
    const QDateTime firstEntry = ReadFirstEntryDate(exchangeFile);
    if (!firstEntry.isValid()) {
        WriteLog(QStringLiteral("Ошибка! Файл \"%1\" не найден!").arg(exchangeFile), true);
        return false;
    }
    archiveDate_ = TMoment::FromDateTime(firstEntry);
    if (ReadExchangeStamp(Database(), ExchangeId(), QStringLiteral("LastRecDate")) >= archiveDate_) {
        WriteLog(QStringLiteral("Ошибка! Файл \"%1\" устарел!").arg(exchangeFile), true);
        return false;
    }
    return true;
}

void TRecThread::ExtractAttachedLogs(const ExchangeSettings& exchange, const QStringList& codes, QString& exchangeFile)
{
    if (codes.size() > 1) {
        for (const QString& code : codes) {
            exchangeFile = IncomingCodeFile(exchange.OneSPath, code);
            ExtractLogs(*this, exchangeFile, exchange.SendZipPsw);
        }
    } else if (!exchangeFile.isEmpty()) {
        ExtractLogs(*this, exchangeFile, exchange.SendZipPsw);
    }
}

// The injected files and the peer's list of what it has received; a failure
// here is only written down, the load itself goes on.
void TRecThread::ExtractInjectedContents(const ExchangeSettings& exchange, const QStringList& codes,
                                         QString& exchangeFile)
{
    // A folder refused is said once; the peer's list is still read.
    bool extract = IsOn(exchange.InjRec);
    if (extract) {
        if (const QString refusal = ReceiveFolderRefusal(exchange.InjRecPath); !refusal.isEmpty()) {
            WriteLog(refusal, true);
            extract = false;
        }
    }
    const auto extractFrom = [&](const QString& archive) {
        if (extract)
            ExtractInjectedFiles(*this, Database(), ExchangeId(), archive, exchange.InjRecPath, exchange.InjRecExc,
                                 exchange.SendZipPsw);
        if (IsOn(exchange.InjSend))
            ReadReceivedList(*this, Database(), ExchangeId(), archive, exchange.SendZipPsw);
    };
    try {
        if (codes.size() > 1) {
            for (const QString& code : codes) {
                exchangeFile = IncomingCodeFile(exchange.OneSPath, code);
                extractFrom(exchangeFile);
            }
        } else if (!exchangeFile.isEmpty()) {
            extractFrom(exchangeFile);
        }
    } catch (const THistoryError&) {
        // Not this step's failure: a history that cannot be written is the frame's to report.
        throw;
    } catch (const std::exception& error) {
        WriteLog(ExceptionText(error), true);
    }
}

QString TRecThread::WriteReceiveParameterFile(const ExchangeSettings& exchange, bool configurationFound)
{
    TParameterFileRequest request;
    request.Variant = TConfiguratorVariant::Receive;
    request.Codes = ParameterFileCodes(exchange.BaseCode);
    request.SharedMode = !configurationFound;
    request.AlsoWrite = mergedRun_;
    request.ServiceList = exchange.RecService;
    const QString path = WriteParameterFile(request, Settings());
    if (path.isEmpty())
        WriteLog(ParameterFileFailureText(TConfiguratorVariant::Receive), true);
    return path;
}
