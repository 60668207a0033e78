/*
 * Composes the text that directs a Configurator batch run and puts it on disk under a name no
 * other run holds. WriteParameterFile drives the rest: it makes the stamp, lets ReserveBase create
 * the empty file, turns the paths into drive form for a Windows Configurator, has
 * ParameterFileLines compose the lines for the request's variant, then encodes and flushes them.
 * The file and the log share one base path, so a name is taken only when both are free, and
 * ConfiguratorLogPath can later derive the log from the returned path.
 */
#include "core/engine/configurator/ParameterFile.h"

#include "core/engine/wine/WineConfigurator.h"
#include "core/engine/wine/WineSetup.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The maintenance switches of the "[CheckAndRepair]" section, in file order.
const char* const RepairOptions[] = {
    "Repair",          "SkipUnresolved", "CreateForUnresolved", "Reconstruct",  "PhysicalIntegrity",
    "Reindex",         "LogicalIntegrity", "RecalcSecondaries", "RecalcTotals", "Pack",
};

// More runs than this within one millisecond do not happen; the bound only
// keeps a folder that refuses every name from looping for ever.
constexpr int MaxNameTries = 1000;

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// A key belongs to the last section header above it, so the order of appending matters: "Quit="
// must come before "[AutoExchange]", and the repair switches go last under their own header.
QStringList ExchangeLines(const TParameterFileRequest& request, const QString& base, bool noClose)
{
    // A single "1" anywhere in the list turns maintenance on; without one, both the
    // "CheckAndRepair=1" key and its section are left out.
    const bool repair = request.ServiceList.contains(u'1');
    const bool receive = request.Variant == TConfiguratorVariant::Receive;
    QStringList lines{QStringLiteral("[General]"), QStringLiteral("AutoExchange=1")};
    if (repair)
        lines << QStringLiteral("CheckAndRepair=1");
    lines << QStringLiteral("Output=") + base + QStringLiteral(".log")
          << QStringLiteral("Quit=") + Flag(!noClose)
          << QStringLiteral("[AutoExchange]")
          << QStringLiteral("SharedMode=") + Flag(request.SharedMode);
    if (receive)
        lines << QStringLiteral("ReadFrom=") + request.Codes;
    // A send only writes, a receive only reads, and a receive with AlsoWrite gets both keys with
    // the same codes.
    if (!receive || request.AlsoWrite)
        lines << QStringLiteral("WriteTo=") + request.Codes;
    if (repair) {
        lines << QStringLiteral("[CheckAndRepair]");
        for (const char* option : RepairOptions) {
            const QString key = QString::fromLatin1(option);
            // A switch that is off is written too, as "0", so the section states a value for each
            // name in RepairOptions.
            lines << key + u'=' + Flag(OptionFlag(request.ServiceList, key));
        }
    }
    return lines;
}

QStringList ArchiveLines(const TParameterFileRequest& request, const QString& base, bool noClose)
{
    return {QStringLiteral("[General]"),
            QStringLiteral("UnloadData=1"),
            QStringLiteral("Output=") + base + QStringLiteral(".log"),
            QStringLiteral("Quit=") + Flag(!noClose),
            QStringLiteral("[UnloadData]"),
            QStringLiteral("SharedMode=") + Flag(request.SharedMode),
            QStringLiteral("UnloadToFile=") + request.UnloadTarget,
            QStringLiteral("IncludeUserDef=1")};
}

// Creates base + ".prm" exclusively under a name whose log is free as well;
// the open file is handed back through `file`.
QString ReserveBase(const QString& folder, const QString& stamp, QFile& file)
{
    for (int n = 0; n < MaxNameTries; ++n) {
        const QString base = folder + u'/' + stamp + (n ? QStringLiteral("_%1").arg(n) : QString());
        // A log left behind without its parameter file still blocks the name; otherwise the new
        // run would share that old log.
        if (QFileInfo::exists(base + QStringLiteral(".log")))
            continue;
        file.setFileName(base + QStringLiteral(".prm"));
        // NewOnly makes the test and the creation one step, so two processes with the same stamp
        // cannot both get the file.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return base;
        // The open failed although no such file exists, so the folder itself refuses it and
        // another suffix would not help.
        if (!file.exists())
            return {};
    }
    return {};
}

} // namespace

QString ParameterFileCodes(const QString& baseCode)
{
    const QString codes = baseCode.trimmed();
    return codes.isEmpty() ? QStringLiteral("*") : codes;
}

QString ReceivedCodesOnly(const QString& baseCode, const QStringList& received)
{
    // The order follows baseCode, not the order of receiving: codes A, B, C with C and A received
    // give "A,C".
    QStringList codes;
    for (const QString& code : SplitCodes(baseCode))
        if (received.contains(code))
            codes << code;
    return codes.join(u',');
}

QString ParameterFileStamp(const QDateTime& moment)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    QString stamp;
    // The width of 2 pads but does not cut, so milliseconds take two or three digits: 07:08:09.045
    // on 5 March 2024 gives "2024030507080945", while .123 would end in "123".
    for (const int part : {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()})
        stamp += QStringLiteral("%1").arg(part, 2, 10, QLatin1Char('0'));
    return stamp;
}

QStringList ParameterFileLines(const TParameterFileRequest& request, const QString& base, bool noClose)
{
    return request.Variant == TConfiguratorVariant::Archive ? ArchiveLines(request, base, noClose)
                                                            : ExchangeLines(request, base, noClose);
}

QString WriteParameterFile(const TParameterFileRequest& request, const TProgramSettings& settings)
{
    const QString folder = ProgramPath(QStringLiteral("TempFiles"));
    if (!QDir().mkpath(folder))
        return {};
    QFile file;
    const QString base = ReserveBase(folder, ParameterFileStamp(Clock().Now()), file);
    if (base.isEmpty())
        return {};
    // A Windows Configurator reads the log's and the dump's paths in its
    // prefix's drive form.
    TParameterFileRequest seen = request;
    // The file on disk and the returned path keep the host form; only the text inside the file
    // uses seenBase.
    QString seenBase = base;
    if (IsWindowsProgram(settings.PathTo1C())) {
        const TWineSetup setup = WineSetupFor(settings);
        seenBase = WindowsFormIn(setup, base);
        if (!seen.UnloadTarget.isEmpty())
            seen.UnloadTarget = WindowsFormIn(setup, seen.UnloadTarget);
    }
    const QStringList lines = ParameterFileLines(seen, seenBase, settings.NoClose1C());
    const QByteArray bytes = EncodeText(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"),
                                        settings.CodePage());
    // A short write, a failed flush and a failed fsync all count as failure, so a path is returned
    // only once the system has accepted the whole text for the disk. Removing the file also frees
    // its name.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        file.close();
        file.remove();
        return {};
    }
    file.close();
    return file.fileName();
}

QString ConfiguratorLogPath(const QString& parameterFile)
{
    // The extension is cut as four characters in any letter case: "x.PRM" gives "x.log". A name
    // without it keeps its own ending, so "x.txt" gives "x.txt.log".
    if (parameterFile.endsWith(QLatin1String(".prm"), Qt::CaseInsensitive))
        return parameterFile.left(parameterFile.size() - 4) + QStringLiteral(".log");
    return parameterFile + QStringLiteral(".log");
}

QString ParameterFileFailureText(TConfiguratorVariant variant)
{
    return variant == TConfiguratorVariant::Send ? QStringLiteral("Ошибка! Невозможно содлать пакетный файл 1С")
                                                 : QStringLiteral("Ошибка! Невозможно создать пакетный файл 1С");
}
