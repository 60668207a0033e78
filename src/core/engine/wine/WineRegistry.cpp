/*
 * Writes 1C's keys into the registry of a Wine prefix and reads its list of infobases, both
 * through the launcher. The writes are gathered as lines of tab-separated fields in one script and
 * sent on standard input, so one launcher start carries them all. AskLauncher serves both
 * directions and returns the exit code with the non-empty lines of output. A failed write is
 * reported by an exception, while reading returns the folders it could translate.
 */
#include "core/engine/wine/WineRegistry.h"

#include "core/engine/configurator/Configurator.h"
#include "core/engine/context/JobContext.h"
#include "core/engine/wine/WindowsPaths.h"
#include "core/engine/wine/WineKeeper.h"
#include "core/engine/wine/WineSetup.h"
#include "platform/OneCRegistry.h"
#include "platform/ProcessRunner.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace {

// The registry writes of a warm prefix take a fraction of a second.
constexpr int LauncherTimeoutMinutes = 2;

// Code stays -1 when the output file cannot be opened; the launcher is not started then, and
// PrepareWineRegistry treats this like any other non-zero code.
struct TLauncherAnswer {
    int Code = -1;
    QStringList Lines;
};

// Runs the launcher with the arguments and input; its answer lines are read
// from a file in "TempFiles", removed with the object.
TLauncherAnswer AskLauncher(const TWineSetup& setup, const QStringList& arguments, const QByteArray& input)
{
    TLauncherAnswer answer;
    const QString folder = ProgramPath(QStringLiteral("TempFiles"));
    QDir().mkpath(folder);
    QTemporaryFile output(folder + QStringLiteral("/wine-registry-XXXXXX.txt"));
    if (!output.open())
        return answer;
    TChildIo io;
    io.StandardInput = input;
    io.OutputFile = output.fileName();
    io.Environment = WineEnvironment(setup);
    answer.Code = RunArgumentsAndWait(WineProgram(setup.WineCommand), QStringList{WineLauncherPath()} + arguments,
                                      QString(), LauncherTimeoutMinutes, ShowHidden, io);
    // Opened again by name, so that reading starts at the beginning of what the launcher wrote.
    QFile written(output.fileName());
    if (written.open(QIODevice::ReadOnly))
        for (const QByteArray& line : written.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                answer.Lines << QString::fromUtf8(line.trimmed());
    return answer;
}

QString Command(const QStringList& fields)
{
    // The fields "title", "K", "N" and "T" become one line with three tabs and a closing line
    // break. They are joined as they are, so a tab inside a field would split it in two.
    return fields.join(u'\t') + u'\n';
}

} // namespace

void PrepareWineRegistry(TJobContext& job, const TWineSetup& setup, const QString& folder,
                         TConfiguratorVariant variant, bool minimizeConf)
{
    if (!EnsureWineRunning(&job, setup))
        throw TRegistryError(QStringLiteral("Ошибка! Не удалось записать ключи 1С в реестр префикса Wine \"%1\".")
                                 .arg(setup.Prefix));
    const QString windowsFolder = TDriveMap(setup.Prefix).ToWindows(folder);
    // For /home/base/Shop on drive Z: the name is "Z:\home\base\Shop\", and chopped(1) below gives
    // the same path without the last backslash. A folder that no drive holds keeps its Linux form.
    const QString name = (windowsFolder.isEmpty() ? folder : windowsFolder) + u'\\';
    // The text {title} goes into the script as these very characters; nothing here fills it in.
    const QString config = OneCRegistryRoot + QStringLiteral("{title}\\Config\\");
    // This line opens the script, ahead of the lines whose keys contain {title}.
    QString script = Command({QStringLiteral("title"), OneCRegistryRoot + QStringLiteral("Titles"), name,
                              InfobaseTitleForFolder(name.chopped(1))});
    if (variant != TConfiguratorVariant::Archive) {
        script += Command({QStringLiteral("sz"), OneCRegistryRoot + QStringLiteral("Options\\TIPOTHDAYGLB"),
                           QStringLiteral("TipOfTheDayGlobal"), QStringLiteral("0")});
        script += Command({QStringLiteral("dword"), config + QStringLiteral("TipOfTheDay"),
                           QStringLiteral("ShowInStart"), QStringLiteral("0")});
    }
    if (minimizeConf)
        script += Command({QStringLiteral("szifkey"), config + QStringLiteral("Windows"),
                           QStringLiteral("Конфигуратор"), MinimizedPlacement});
    const TLauncherAnswer answer = AskLauncher(setup, {QStringLiteral("registry")}, script.toUtf8());
    // Looked at before the exit code, so the message about a new infobase is logged even when the
    // call then ends in an exception.
    if (!answer.Lines.isEmpty() && answer.Lines.first().startsWith(QLatin1String("new ")))
        job.WriteLog(QStringLiteral("Создаем новую ИБ, т.к. по данному пути нет зарегестрированных ИБ"));
    // With code 3 and a last line "denied" the brackets read "(код 3, denied)"; with no lines at
    // all, "(код 3)".
    if (answer.Code != 0)
        throw TRegistryError(QStringLiteral("Ошибка! Не удалось записать ключи 1С в реестр префикса Wine \"%1\" "
                                            "(код %2%3).")
                                 .arg(setup.Prefix)
                                 .arg(answer.Code)
                                 .arg(answer.Lines.isEmpty() ? QString() : QStringLiteral(", ") + answer.Lines.last()));
}

QStringList WineInfobaseFolders(const TWineSetup& setup)
{
    if (!EnsureWineRunning(nullptr, setup))
        return {};
    const TLauncherAnswer answer =
        AskLauncher(setup, {QStringLiteral("titles"), OneCRegistryRoot + QStringLiteral("Titles")}, QByteArray());
    const TDriveMap drives(setup.Prefix);
    QStringList folders;
    for (QString name : answer.Lines) {
        // The entries are written with a trailing backslash. "Z:\home\base\Shop\" loses it and
        // becomes /home/base/Shop, and "C:\" becomes "C:", which ToLinux still takes as the
        // drive's own folder.
        while (name.endsWith(u'\\'))
            name.chop(1);
        const QString folder = drives.ToLinux(name);
        if (!folder.isEmpty())
            folders << folder;
    }
    folders.sort();
    return folders;
}
