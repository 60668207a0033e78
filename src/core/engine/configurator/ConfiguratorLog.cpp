/*
 * Turns the Configurator's log into a verdict and the lines the history shows.
 * CheckConfiguratorLog reads and decodes the log once; LogFailed then looks for marker words
 * anywhere in the text, and only after a failure does ExtractExchangeErrors take the same text
 * apart by lines and fields. The two work independently, so a log can fail for want of a success
 * word while its summary stays empty.
 */
#include "core/engine/configurator/ConfiguratorLog.h"

#include "core/engine/configurator/ParameterFile.h"
#include "core/engine/context/JobContext.h"
#include "core/storage/ProgramSettings.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QString FoundErrorLine = QStringLiteral("Ошибка! Найдено соообщение об ошибке в логе 1С.");

// Positions count from 0, so index 5 is the sixth field. Only the upper end is checked; an index
// must not be negative.
QString Field(const QStringList& fields, int index)
{
    return index < fields.size() ? fields[index] : QString();
}

// An empty log fails a receive or a send, which need their success word, but passes for an
// archive, where only the error word counts.
bool LogFailed(const QString& text, TConfiguratorVariant variant, int codeCount)
{
    switch (variant) {
    case TConfiguratorVariant::Receive:
        // A failure word outweighs a success word in the same log.
        return text.contains(QLatin1String("DistUplFail")) || !text.contains(QLatin1String("DistUplSuc"));
    case TConfiguratorVariant::Send:
        // With several codes some peers may fail while others succeed.
        if (codeCount > 1)
            return !text.contains(QLatin1String("DistDnldSuc"));
        return text.contains(QLatin1String("DistDnldFail")) || !text.contains(QLatin1String("DistDnldSuc"));
    case TConfiguratorVariant::Archive:
        return text.contains(QLatin1String("UpDownDnldErr"));
    }
    // Reached only by a value outside the cases above, which counts as failed.
    return true;
}

} // namespace

bool CheckConfiguratorLog(TJobContext& job, TConfiguratorVariant variant, const QString& parameterFile,
                          int codeCount)
{
    const QString logPath = ConfiguratorLogPath(parameterFile);
    if (!QFileInfo::exists(logPath)) {
        job.WriteLog(QStringLiteral("Ошибка! Лог-файл 1С не создан. Возможно, конфигуратор занят другой задачей."), true);
        return false;
    }
    QFile log(logPath);
    // A folder under the log's name exists but is no file, so it ends here and not in the branch
    // for a missing log.
    if (!QFileInfo(logPath).isFile() || !log.open(QIODevice::ReadOnly)) {
        job.WriteLog(QStringLiteral("Ошибка! Не удалось прочитать лог-файл 1С \"%1\".").arg(logPath), true);
        return false;
    }
    const TProgramSettings& settings = job.Settings();
    const QString text = DecodeText(log.readAll(), settings.CodePage());
    const bool showLog = settings.ShowConfMsg();
    const bool errorsOnly = settings.ConfErrOnlyShow();
    // Comes before the verdict, so the full log is shown for a successful run too.
    if (showLog && !errorsOnly)
        job.WriteLog(QStringLiteral("\r\n\r\n") + text);
    if (!LogFailed(text, variant, codeCount))
        return true;
    // The receive shows the summary only while the log is shown at all; the
    // send and the archive whenever only errors are asked for.
    const bool showSummary = variant == TConfiguratorVariant::Receive ? showLog && errorsOnly : errorsOnly;
    if (showSummary)
        job.WriteLog(ExtractExchangeErrors(text, variant), true);
    job.WriteLog(FoundErrorLine, true);
    return variant == TConfiguratorVariant::Receive && codeCount > 1;
}

QString ExtractExchangeErrors(const QString& text, TConfiguratorVariant variant)
{
    // CR LF has to stand first among the choices; otherwise each such line end would count as two
    // breaks.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList entries;
    if (variant == TConfiguratorVariant::Archive) {
        for (const QString& line : text.split(lineEnd)) {
            const QStringList fields = line.split(u';');
            // The line "a;b;c;d;e;UpDownDnldErr;12;Text" yields the entry with "12; Text".
            if (Field(fields, 5) == QLatin1String("UpDownDnldErr"))
                entries << QStringLiteral("Обнаружена ошибка \"%1; %2\"!").arg(Field(fields, 6), Field(fields, 7));
        }
        return entries.join(QStringLiteral("\r\n"));
    }
    const bool receive = variant == TConfiguratorVariant::Receive;
    const QString begin = receive ? QStringLiteral("DistUplBeg") : QStringLiteral("DistDnldBeg");
    const QString error = receive ? QStringLiteral("DistUplErr") : QStringLiteral("DistDnlErr");
    // Carries the infobase code from a begin line to the errors after it. After a begin line with
    // "M01" in field 7, errors are listed under M01 until the next begin line; one before any
    // begin line gets an empty name.
    QString current;
    for (const QString& line : text.split(lineEnd)) {
        const QStringList fields = line.split(u';');
        const QString code = Field(fields, 5);
        if (code == begin)
            current = Field(fields, 7);
        else if (code == error)
            entries << QStringLiteral("Для ИБ \"%1\" обнаружена ошибка \"%2; %3\"!")
                           .arg(current, Field(fields, 6), Field(fields, 7));
    }
    return entries.join(QStringLiteral("\r\n"));
}
