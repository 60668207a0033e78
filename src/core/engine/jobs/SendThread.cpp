#include "core/engine/jobs/SendThread.h"

#include "core/engine/configurator/Configurator.h"
#include "core/engine/configurator/ConfiguratorLog.h"
#include "core/engine/configurator/ParameterFile.h"
#include "core/engine/contents/InjectedFiles.h"
#include "core/engine/contents/LogAttachments.h"
#include "core/engine/contents/ReceivedList.h"
#include "core/engine/ftp/FtpTransport.h"
#include "core/engine/infobase/CodeFiles.h"
#include "core/engine/jobs/DialUp.h"
#include "core/engine/jobs/ExchangeJobSteps.h"
#include "core/engine/jobs/LoadedCodes.h"
#include "core/engine/jobs/RunLists.h"
#include "core/engine/local/LocalCopy.h"
#include "core/engine/mail/MailTransport.h"
#include "core/engine/transport/TransportResult.h"
#include "core/storage/ExchangeSettings.h"
#include "platform/Clock.h"

#include <QFileInfo>

namespace {

constexpr TJobDirection Send = TJobDirection::Send;

// The archive of each served code: SendFile with one code, the code's file
// in "CP" with several.
QStringList OutgoingFiles(const ExchangeSettings& exchange, const QStringList& codes, const QStringList& served)
{
    if (codes.size() <= 1)
        return {exchange.SendFile};
    QStringList files;
    for (const QString& code : served)
        files << OutgoingCodeFile(exchange.OneSPath, code);
    return files;
}

} // namespace

TSendThread::TSendThread(TJobHost& host, int exchangeId, int scheduleEntryId, bool onlyReceivedCodes,
                         bool mergedRun, bool closeAfter)
    : TJobThread(host, Send, exchangeId, scheduleEntryId, closeAfter), onlyReceivedCodes_(onlyReceivedCodes),
      mergedRun_(mergedRun)
{
}

bool TSendThread::Work(const ExchangeSettings& exchange)
{
    RemoveStopFile(*this, exchange.OneSPath);
    const QStringList codes = JobCodeList(exchange.BaseCode);
    const QStringList served = ServedCodes(codes);
    if (!mergedRun_ && !WriteOutgoingData(exchange, codes, served))
        return false;
    const QStringList files = OutgoingFiles(exchange, codes, served);
    if (!CheckOutgoingFiles(files))
        return false;
    AddArchiveExtras(exchange, files);
    if (!DialConnection(*this, exchange, Send))
        return false;
    return DeliverArchives(exchange, codes, served);
}

void TSendThread::WriteRunStamps(const ExchangeSettings&)
{
    WriteExchangeStamp(Database(), ExchangeId(), QStringLiteral("LastDoWrite"), TMoment::FromDateTime(Clock().Now()));
}

// Taken once, so that the parameter file, the files tested and those
// delivered agree even when a receive of the exchange starts meanwhile.
QStringList TSendThread::ServedCodes(const QStringList& codes)
{
    if (!onlyReceivedCodes_ || codes.size() <= 1)
        return codes;
    return OnMainThread([&] {
        QStringList served;
        for (const QString& code : codes)
            if (Host().RunLists().HasStatusItem(ExchangeId(), code))
                served << code;
        return served;
    });
}

// The Configurator run that writes the outgoing archives.
bool TSendThread::WriteOutgoingData(const ExchangeSettings& exchange, const QStringList& codes,
                                    const QStringList& served)
{
    if (!CheckOneCProgram(*this) || !CheckInfobaseFolder(*this, exchange.OneSPath))
        return false;
    TParameterFileRequest request;
    request.Variant = TConfiguratorVariant::Send;
    request.Codes = ParameterFileCodes(exchange.BaseCode);
    if (onlyReceivedCodes_ && codes.size() > 1)
        request.Codes = ReceivedCodesOnly(exchange.BaseCode, served);
    request.SharedMode = true;
    request.ServiceList = exchange.SendService;
    const QString parameterFile = WriteParameterFile(request, Settings());
    if (parameterFile.isEmpty()) {
        WriteLog(ParameterFileFailureText(TConfiguratorVariant::Send), true);
        return false;
    }
    PrepareOneCRegistry(*this, exchange.OneSPath, TConfiguratorVariant::Send);
    const int result = RunExchangeConfigurator(*this, exchange, parameterFile);
    return CheckConfiguratorResult(*this, TConfiguratorVariant::Send, result)
           && CheckConfiguratorLog(*this, TConfiguratorVariant::Send, parameterFile, int(codes.size()));
}

bool TSendThread::CheckOutgoingFiles(const QStringList& files)
{
    for (const QString& file : files) {
        if (!QFileInfo(file).isFile()) {
            WriteLog(QStringLiteral("Ошибка! Файл выгрузки \"%1\" не создан").arg(file), true);
            return false;
        }
    }
    return true;
}

// Logs, injected files and the list of files received from the peer. A
// failure here ends the job: an archive half extended is not sent.
void TSendThread::AddArchiveExtras(const ExchangeSettings& exchange, const QStringList& files)
{
    if (IsOn(exchange.SendAttachLog))
        for (const QString& file : files)
            AttachLogs(*this, file, exchange.SendZipPsw);
    // A folder refused is said once; the list of received files still goes.
    bool inject = IsOn(exchange.InjSend);
    if (inject) {
        if (const QString refusal = SendFolderRefusal(exchange.InjSendPath); !refusal.isEmpty()) {
            WriteLog(refusal, true);
            inject = false;
        }
    }
    if (!inject && !IsOn(exchange.InjRec))
        return;
    for (const QString& file : files) {
        if (inject)
            InjectFiles(*this, Database(), ExchangeId(), file, exchange.InjSendPath, exchange.InjSendMask,
                        exchange.InjSendType, exchange.InjSendExc, exchange.SendZipPsw);
        if (IsOn(exchange.InjRec))
            WriteReceivedList(*this, Database(), ExchangeId(), file, exchange.SendZipPsw);
    }
}

// The transport step, chosen by SendMailFTP. False when its failure ends the
// job, and with several codes also when a served code was not delivered: the
// codes delivered stay delivered, but the job fails so that the schedule
// tries again.
bool TSendThread::DeliverArchives(const ExchangeSettings& exchange, const QStringList& codes,
                                  const QStringList& served)
{
    const TServedCodeTest servedTest = [&served](const QString& code) { return served.contains(code); };
    QStringList delivered;
    const TDeliveredCodeHandler heard = [&delivered](const QString& code) { delivered << code; };
    const TSendResult sent = RunTransportStep(*this, exchange, Send, [&] {
        switch (exchange.SendMailFTP) {
        case kTransportMail:
            return MailSend(*this, exchange, codes, servedTest, heard);
        case kTransportFtp:
            return FtpSend(*this, exchange, codes, servedTest, {}, heard);
        default:
            return LocalSend(*this, exchange, codes, servedTest, heard);
        }
    });
    if (sent.EndsJob)
        return false;
    if (codes.size() <= 1)
        return true;
    QStringList undelivered;
    for (const QString& code : served)
        if (!delivered.contains(code))
            undelivered << code;
    if (undelivered.isEmpty())
        return true;
    WriteLog(QStringLiteral("Ошибка! Не доставлены данные для ИБ %1.").arg(QuotedCodes(undelivered)), true);
    return false;
}
