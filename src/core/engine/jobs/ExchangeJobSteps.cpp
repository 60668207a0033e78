#include "core/engine/jobs/ExchangeJobSteps.h"

#include "core/engine/configurator/Configurator.h"
#include "core/engine/context/JobContext.h"
#include "core/engine/infobase/FreeInfobase.h"
#include "core/storage/ExchangeSettings.h"

#include <QFile>
#include <QFileInfo>

QStringList JobCodeList(const QString& baseCode)
{
    QStringList codes = (baseCode + u' ').split(u',');
    for (QString& code : codes)
        code = code.trimmed();
    return codes;
}

void RemoveStopFile(TJobContext& job, const QString& infobaseFolder)
{
    // No folder: no stop file, and never one in the file system's root.
    if (infobaseFolder.trimmed().isEmpty())
        return;
    const QString stopFile = StopFilePath(infobaseFolder);
    if (!QFileInfo::exists(stopFile))
        return;
    job.WriteDetail(QStringLiteral("Удаляем стоп-файл \"%1\"").arg(stopFile));
    QFile::remove(stopFile);
}

bool CheckInfobaseFolder(TJobContext& job, const QString& infobaseFolder)
{
    if (QFileInfo(infobaseFolder).isDir())
        return true;
    job.WriteLog(QStringLiteral("Ошибка! Не правильный путь (%1) к информационной базе!").arg(infobaseFolder), true);
    return false;
}

int RunExchangeConfigurator(TJobContext& job, const ExchangeSettings& exchange, const QString& parameterFile)
{
    job.WriteLog(QStringLiteral("Запускаем 1С для автообмена [%1]...").arg(exchange.OneSPath));
    return RunConfigurator(job, exchange.OneSPath, exchange.OneSLogin, exchange.OneSPsw, parameterFile,
                           exchange.OneSTimeout);
}

QString ExceptionText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}
