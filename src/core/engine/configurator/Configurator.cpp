/*
 * Prepares, starts and judges an unattended run of the 1C Configurator on one infobase folder.
 * PathTo1C picks the way at each step: a Windows program is handed to the Wine functions, anything
 * else gets its registry values and its child process here. The files of a run take their names
 * from the parameter file. The outcome travels as one number, in which ConfiguratorBusy and
 * ConfiguratorNotStarted stand for runs that did not take place, so a result has to be compared
 * with these two before it is read as an exit code.
 */
#include "core/engine/configurator/Configurator.h"

#include "core/engine/configurator/ConfiguratorProcesses.h"
#include "core/engine/configurator/ParameterFile.h"
#include "core/engine/context/JobContext.h"
#include "core/engine/wine/WineConfigurator.h"
#include "core/engine/wine/WineRegistry.h"
#include "core/engine/wine/WineSetup.h"
#include "core/storage/ProgramSettings.h"
#include "platform/CodePage.h"
#include "platform/OneCRegistry.h"
#include "platform/OpenFiles.h"
#include "platform/ProcessRunner.h"
#include "platform/Quitting.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

// Ends in a backslash, so key names are appended to it directly. The extern declaration in the
// header is what makes this const visible to other sources; without that include it would be local
// to this one.
const QString OneCRegistryRoot = QStringLiteral("Software\\1C\\1Cv7\\7.7\\");
const QString MinimizedPlacement = QStringLiteral("2,2,-32000,-32002,-1,-1,22,29,790,535");

namespace {

// As many lines of the Configurator's standard error as the history shows.
constexpr int ErrorTailLines = 10;
// Bounds the read whatever the size of the file. Ten lines fit when they average about 400 bytes;
// longer ones leave fewer to show.
constexpr qint64 ErrorTailBytes = 4096;

// Shared by CheckNoConfiguratorRunning and CheckConfiguratorResult. RunConfigurator itself only
// returns ConfiguratorBusy, so the line is left to whoever judges its result.
void WriteConfiguratorBusyLine(TJobContext& job)
{
    job.WriteLog(QStringLiteral("Ошибка! В ИБ ещё работает конфигуратор, запущенный программой раньше; "
                                "новый запуск отменён, ИБ занята."),
                 true);
}

// The parameter file's name without ".prm": its log, standard error and the
// launcher's report are named after it.
QString RunFilesBase(const QString& parameterFile)
{
    // Relies on the log path ending in a dot and three letters; a longer or shorter ending would
    // spoil the names built on this base.
    return ConfiguratorLogPath(parameterFile).chopped(4);
}

// Tries UTF-8 first, because Cyrillic text in a one-byte code page is rarely valid UTF-8, while
// the reverse mistake would go unnoticed. Each line gets a fresh decoder, so an error in one does
// not change how the next is read.
QString DecodeOutputLine(const QByteArray& line, const QByteArray& codePage)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(line);
    return utf8.hasError() ? DecodeText(line, codePage) : text;
}

// The last lines of the Configurator's standard error, empty lines left out.
// Wine and Linux programs write UTF-8, a Windows program its ANSI code page.
QString ErrorTail(const QString& errorFile, const QByteArray& codePage)
{
    QFile file(errorFile);
    // Without a readable file the tail is empty, and RunConfigurator then writes nothing about it.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file of 10000 bytes is read from byte 5904, which may lie inside a line; the first piece
    // can therefore be only the end of one.
    if (file.size() > ErrorTailBytes)
        file.seek(file.size() - ErrorTailBytes);
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << DecodeOutputLine(line.trimmed(), codePage);
    // With 14 lines the tail starts at index 4; with 3 lines the difference is -7 and qMax turns
    // it into 0.
    return lines.mid(qMax<qsizetype>(0, lines.size() - ErrorTailLines)).join(QStringLiteral("\r\n"));
}

// Ends the leftovers that have run longer than the time-out; true when none
// of ours is left working in the infobase.
bool EndOutlivedConfigurators(TJobContext& job, const QString& folder, int timeoutMinutes)
{
    // No process found leaves this true. A single one that stays makes it false, but the loop goes
    // on so that the others are still measured against the time-out.
    bool free = true;
    for (const TProcessEntry& process : OurConfiguratorsOf(job.Settings(), folder)) {
        // With 30 minutes a process aged 1800 seconds stays and one aged 1801 is ended; 0 means no
        // limit, so none is ended. The cast keeps a large time-out from overflowing int.
        if (timeoutMinutes <= 0 || process.AgeSeconds <= qint64(timeoutMinutes) * 60) {
            free = false;
            continue;
        }
        const bool ended = EndProcess(process.Pid);
        // Name and command line go in with one arg call, so a "%6" inside the name is not taken
        // for a place to fill.
        job.WriteLog(QStringLiteral("%1 конфигуратор, оставшийся от прежнего запуска программы и работающий %2 мин. "
                                    "(дольше %3 мин. ожидания): процесс %4 (%5) %6")
                         .arg(ended ? QStringLiteral("Завершен") : QStringLiteral("Ошибка! Не удалось завершить"))
                         .arg(process.AgeSeconds / 60)
                         .arg(timeoutMinutes)
                         .arg(process.Pid)
                         .arg(process.Name, ShownCommandLine(process.Arguments)),
                     !ended);
        // A process that could not be ended still counts as working in the infobase.
        free = free && ended;
    }
    return free;
}

// Turns the runner's -1 into ConfiguratorNotStarted after writing the reason, which is why
// CheckConfiguratorResult stays silent on that code. Other results pass through unchanged.
int RunLinuxConfigurator(TJobContext& job, const QString& program, const QStringList& arguments,
                         const QString& errorFile, int timeoutMinutes)
{
    TChildIo io;
    io.ErrorFile = errorFile;
    const int result = RunArgumentsAndWait(program, arguments, QString(), timeoutMinutes, ShowHidden, io);
    // While the program ends, nothing starts; that is no fault of the program named.
    if (result != -1 || StartedProgramsMustStop())
        return result;
    job.WriteLog(QStringLiteral("Ошибка! Программа 1С \"%1\" не запускается: это не программа, или на её запуск "
                                "нет прав.")
                     .arg(program),
                 true);
    return ConfiguratorNotStarted;
}

} // namespace

QString InfobaseTitleForFolder(const QString& folder)
{
    QString title = folder;
    title.replace(u'/', u'_');
    // A backslash would split the title into nested registry keys.
    title.replace(u'\\', u'_');
    return title;
}

// Finds or creates the infobase's title first, since the keys for the tip and the window placement
// lie under that title.
void PrepareOneCRegistry(TJobContext& job, const QString& folder, TConfiguratorVariant variant)
{
    if (IsWindowsProgram(job.Settings().PathTo1C())) {
        PrepareWineRegistry(job, WineSetupFor(job.Settings()), folder, variant, job.Settings().MinimizeConf());
        return;
    }
    TOneCRegistry registry = TOneCRegistry::ForProgram();
    const QString titles = OneCRegistryRoot + QStringLiteral("Titles");
    registry.CreateKey(titles);
    // The value is named by the folder with a slash at its end, "/base/Shop/" for "/base/Shop", so
    // the folder has to come without one.
    const QString titleName = folder + u'/';
    QString title = registry.StringValue(titles, titleName).value_or(QString());
    // A missing title and an empty one are treated alike: both get a new title.
    if (title.isEmpty()) {
        job.WriteLog(QStringLiteral("Создаем новую ИБ, т.к. по данному пути нет зарегестрированных ИБ"));
        title = InfobaseTitleForFolder(folder);
        registry.SetString(titles, titleName, title);
    }
    const QString config = OneCRegistryRoot + title + QStringLiteral("\\Config\\");
    if (variant != TConfiguratorVariant::Archive) {
        // The tip is switched off in two places: as a string common to all infobases and as an
        // integer under this infobase's title.
        registry.SetString(OneCRegistryRoot + QStringLiteral("Options\\TIPOTHDAYGLB"),
                           QStringLiteral("TipOfTheDayGlobal"), QStringLiteral("0"));
        registry.SetInteger(config + QStringLiteral("TipOfTheDay"), QStringLiteral("ShowInStart"), 0);
    }
    const QString windows = config + QStringLiteral("Windows");
    if (job.Settings().MinimizeConf() && registry.KeyExists(windows))
        registry.SetString(windows, QStringLiteral("Конфигуратор"), MinimizedPlacement);
}

QString QuoteArgument(const QString& value)
{
    // The value a"b becomes "a"""b", which splitCommand reads as a"b again.
    QString quoted = value;
    // Three quotes in a row are one literal quote to QProcess::splitCommand.
    quoted.replace(u'"', QStringLiteral("\"\"\""));
    return u'"' + quoted + u'"';
}

QString ConfiguratorCommandLine(const QString& folder, const QString& user, const QString& password,
                                const QString& parameterFile)
{
    // No blank stands between a switch and its value, so each pair splits into one argument, and
    // an empty password leaves a bare "/P". The search for our own runs reads "/D" and "/@" in
    // this joined form.
    return QStringLiteral("CONFIG /D") + QuoteArgument(folder) + QStringLiteral(" /N") + QuoteArgument(user)
           + QStringLiteral(" /P") + QuoteArgument(password) + QStringLiteral(" /@")
           + QuoteArgument(parameterFile);
}

bool CheckOneCProgram(TJobContext& job, const QString& category)
{
    const QString path = job.Settings().PathTo1C().trimmed();
    if (QFileInfo(path).isFile())
        return true;
    job.WriteLog(QStringLiteral("Ошибка! 1С не найдено!"), true, category);
    // Reached only when the whole text names no file, so a valid path with blanks never gets the
    // hint. "/usr/bin/wine /x/1cv7.exe" is cut at the first blank and gives "wine".
    if (path.contains(u' ') && QFileInfo(path.section(u' ', 0, 0)).fileName().startsWith(QLatin1String("wine")))
        job.WriteLog(QStringLiteral("В настройке \"Путь к 1С\" должен стоять путь к самому файлу 1cv7.exe (или "
                                    "1cv7s.exe) в префиксе Wine, без команды wine: программа запускает его под "
                                    "Wine сама; команда Wine и префикс задаются своими настройками."),
                     true, category);
    return false;
}

// The 1 of a run stopped at the time-out counts as having run.
bool ConfiguratorRan(int result)
{
    return result != ConfiguratorBusy && result != ConfiguratorNotStarted;
}

// With the default time-out of 0 this only asks and ends nothing.
bool CheckNoConfiguratorRunning(TJobContext& job, const QString& folder, int timeoutMinutes)
{
    if (EndOutlivedConfigurators(job, folder, timeoutMinutes))
        return true;
    WriteConfiguratorBusyLine(job);
    return false;
}

int RunConfigurator(TJobContext& job, const QString& folder, const QString& user,
                    const QString& password, const QString& parameterFile, int timeoutMinutes)
{
    // Looks again right before the start, since a Configurator may have appeared after the job's
    // own check.
    if (!EndOutlivedConfigurators(job, folder, timeoutMinutes))
        return ConfiguratorBusy;
    const QString program = job.Settings().PathTo1C().trimmed();
    const QString base = RunFilesBase(parameterFile);
    const QString errorFile = base + QStringLiteral(".err");
    int result;
    if (IsWindowsProgram(program)) {
        result = RunWindowsConfigurator(job, WineSetupFor(job.Settings()),
                                        {folder, user, password, parameterFile, base + QStringLiteral(".run"), errorFile},
                                        timeoutMinutes);
    } else {
        // The command line is built as text and split again at once, so the quoting has to survive
        // exactly this round trip.
        result = RunLinuxConfigurator(job, program,
                                      QProcess::splitCommand(ConfiguratorCommandLine(folder, user, password, parameterFile)),
                                      errorFile, timeoutMinutes);
    }
    if (result != 0) {
        if (const QString tail = ErrorTail(errorFile, job.Settings().CodePage()); !tail.isEmpty())
            job.WriteLog(QStringLiteral("Стандартный вывод ошибок 1С (\"%1\"), последние строки:\r\n%2").arg(errorFile, tail));
    }
    return result;
}

// The two special codes are sorted out before the general line, which would otherwise blame 1C for
// a run that did not happen.
bool CheckConfiguratorResult(TJobContext& job, TConfiguratorVariant variant, int result)
{
    if (result == 0)
        return true;
    if (result == ConfiguratorBusy) {
        WriteConfiguratorBusyLine(job);
        return false;
    }
    if (result == ConfiguratorNotStarted)
        return false;
    job.WriteLog(variant == TConfiguratorVariant::Receive ? QStringLiteral("Ошибка! Автоообмен завершен с ошибкой.")
                                                          : QStringLiteral("Ошибка! 1С завершила работу с ошибкой."),
                 true);
    return false;
}
