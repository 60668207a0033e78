/*
 * Reports on a program folder from the console without starting a job. ShowStatus takes the stored
 * outcome of each exchange and archive task from the settings database, asks a running instance
 * over its channel what it does now, and prints both as text or JSON. CheckProgramFolder passes
 * one TCheck through the checks of the ini file, the path to 1C and the folders, which add their
 * problems to it, and prints the collected list at the end. Both open the database read-only and
 * turn an exception from reading it into a message and an exit code.
 */
#include "app/StatusReport.h"

#include "app/LocalChannel.h"
#include "app/ProgramFolderLock.h"
#include "core/engine/wine/WineCheck.h"
#include "core/engine/wine/WineSetup.h"
#include "core/program/ExitCode.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/IniFile.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "core/storage/RunOutcome.h"
#include "core/storage/SettingsDatabase.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <exception>
#include <optional>
#include <unistd.h>

namespace {

// One row of either table, so that exchanges and archive tasks share one list. Kind is the printed
// word and also the key by which the JSON report splits the list again.
struct TRecordStatus {
    QString Kind;   // "Обмен" or "Архивация"
    int Id = 0;
    QString Name;
    TRunOutcome Outcome;
};

QString DatabasePath(const QString& folder)
{
    return folder + QStringLiteral("/bases.db");
}

// The table name becomes part of the SQL text, so it has to be a fixed name from the code; both
// calls pass literals. The table needs the columns ID and Name besides those RunOutcomeOf reads.
QList<TRecordStatus> ReadOutcomes(TSettingsDatabase& db, const QString& table, const QString& kind)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT * FROM `%1` ORDER BY `Name`;").arg(table));
    QList<TRecordStatus> records;
    while (q.Next())
        records.append({kind, q.Value(QStringLiteral("ID")).toInt(), q.Value(QStringLiteral("Name")).toString(),
                        RunOutcomeOf(q)});
    return records;
}

QString MomentText(const std::optional<TMoment>& moment)
{
    return moment ? moment->ToDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QString();
}

// A default QJsonValue is null, so a moment that never came appears as null and its key stays in
// the object.
QJsonValue MomentJson(const std::optional<TMoment>& moment)
{
    return moment ? QJsonValue(moment->ToDateTime().toString(Qt::ISODate)) : QJsonValue();
}

// What an instance working the folder runs now; none when no instance does,
// and a text saying so when it does not answer.
std::optional<QString> RunningNow(const QString& folder)
{
    const TProgramFolderLock lock(folder);
    if (!lock.HeldByAnInstance())
        return std::nullopt;
    const QString channel = lock.HolderChannelPath();
    // An empty channel path skips the query. That case and an unanswered query both end in the
    // text below, so the caller still learns that an instance runs. An empty answer is passed on
    // as it is and means that nothing runs.
    const std::optional<QString> answer = channel.isEmpty() ? std::nullopt : QueryRunningJobs(channel);
    return answer ? *answer : QStringLiteral("(программа работает, но не ответила: канал команд недоступен этому пользователю)");
}

} // namespace

int ShowStatus(const QString& folder, bool json)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QFileInfo database(DatabasePath(folder));
    // Tested before the database is opened, so that the message can tell a missing file from one
    // that exists but cannot be used.
    if (!database.isFile() || !database.isReadable()) {
        err << QStringLiteral("Базу настроек %1 не прочитать: %2.\n")
                   .arg(database.filePath(), database.exists() ? QStringLiteral("нет доступа") : QStringLiteral("её нет"));
        return kExitRefused;
    }
    // Declared outside the try block because the rows must outlive db, which is gone before the
    // running instance is asked.
    QList<TRecordStatus> records;
    try {
        TSettingsDatabase db(database.filePath(), TSettingsDatabase::TAccess::ReadOnly);
        records = ReadOutcomes(db, QStringLiteral("bases"), QStringLiteral("Обмен"))
                  + ReadOutcomes(db, QStringLiteral("arcs"), QStringLiteral("Архивация"));
    } catch (const std::exception& error) {
        err << QString::fromUtf8(error.what()) << '\n';
        return kExitRefused;
    }
    const std::optional<QString> running = RunningNow(folder);
    // Worked out before the output format is chosen, so text and JSON end with the same exit code.
    // One failed record among ten is enough for kExitJobFailed.
    bool anyFailed = false;
    for (const TRecordStatus& record : records)
        anyFailed = anyFailed || record.Outcome.Failed();

    if (json) {
        // Picks one kind out of the joined list and keeps the name order of the query. The word
        // passed in must equal the one given to ReadOutcomes, or the array comes out empty.
        const auto list = [&](const QString& kind) {
            QJsonArray array;
            for (const TRecordStatus& r : records) {
                if (r.Kind != kind)
                    continue;
                array.append(QJsonObject{{QStringLiteral("id"), r.Id},
                                         {QStringLiteral("name"), r.Name},
                                         {QStringLiteral("lastSuccess"), MomentJson(r.Outcome.LastSuccess)},
                                         {QStringLiteral("lastFailure"), MomentJson(r.Outcome.LastFailure)},
                                         {QStringLiteral("lastFailureText"),
                                          r.Outcome.LastFailure ? QJsonValue(r.Outcome.LastFailureText) : QJsonValue()},
                                         {QStringLiteral("failed"), r.Outcome.Failed()}});
            }
            return array;
        };
        // "running" has three states: null when no instance runs, an empty string when one runs
        // but is idle, and otherwise the text of its jobs or of its silence.
        const QJsonObject report{{QStringLiteral("folder"), folder},
                                 {QStringLiteral("instanceRuns"), running.has_value()},
                                 {QStringLiteral("running"), running ? QJsonValue(*running) : QJsonValue()},
                                 {QStringLiteral("exchanges"), list(QStringLiteral("Обмен"))},
                                 {QStringLiteral("archiveTasks"), list(QStringLiteral("Архивация"))}};
        out << QJsonDocument(report).toJson(QJsonDocument::Indented);
        return anyFailed ? kExitJobFailed : kExitDone;
    }

    out << QStringLiteral("Папка программы: %1\n").arg(folder);
    if (!running)
        out << QStringLiteral("Программа с этой папкой не запущена.\n");
    else
        out << QStringLiteral("Выполняется сейчас: %1\n").arg(running->isEmpty() ? QStringLiteral("ничего") : *running);
    for (const TRecordStatus& r : records) {
        // Success and failure are kept separately, so a line can show both moments; the mark "!!!"
        // depends on Failed() alone.
        const QString success = r.Outcome.LastSuccess ? QStringLiteral("успех %1").arg(MomentText(r.Outcome.LastSuccess))
                                                      : QStringLiteral("успехов не было");
        const QString failure = r.Outcome.LastFailure
                                    ? QStringLiteral("ошибка %1: %2").arg(MomentText(r.Outcome.LastFailure),
                                                                           r.Outcome.LastFailureText)
                                    : QStringLiteral("ошибок не было");
        // The free texts go in last and in a single arg call. With one arg call for each, a name
        // containing "%5" would be taken for a placeholder and swallow the next value. The first
        // call fills %1 and %2, the number then takes %3, the lowest one left.
        out << QStringLiteral("%1%2 [%3] %4: %5; %6\n")
                   .arg(r.Outcome.Failed() ? QStringLiteral("!!! ") : QString(), r.Kind)
                   .arg(r.Id)
                   .arg(r.Name, success, failure);
    }
    return anyFailed ? kExitJobFailed : kExitDone;
}

namespace {

// Gathers problems instead of stopping at the first, so one run shows what is wrong with several
// exchanges at once.
class TCheck {
public:
    void Fail(const QString& text) { problems_ << QStringLiteral("Ошибка! ") + text; }
    bool Passed() const { return problems_.isEmpty(); }
    const QStringList& Problems() const { return problems_; }

    // A folder the program reads from (write: and writes into).
    void Folder(const QString& what, const QString& folder, bool write)
    {
        // Each test needs the one before it to hold, so a folder adds at most one problem.
        if (folder.trimmed().isEmpty()) {
            Fail(QStringLiteral("%1: папка не задана.").arg(what));
            return;
        }
        const QFileInfo info(folder);
        if (!info.isDir()) {
            Fail(QStringLiteral("%1: папки «%2» нет.").arg(what, folder));
            return;
        }
        const QByteArray path = QFile::encodeName(folder);
        // On a directory X_OK means the right to enter it. access() answers for the real user of
        // this process, so the result holds for whoever runs the check.
        if (::access(path.constData(), R_OK | X_OK) != 0 || (write && ::access(path.constData(), W_OK) != 0))
            Fail(QStringLiteral("%1: нет прав на %2 папки «%3» у этого пользователя.")
                     .arg(what, write ? QStringLiteral("чтение и запись") : QStringLiteral("чтение"), folder));
    }

private:
    QStringList problems_;
};

// The settings the Configurator's start depends on, taken from the file as it is.
void CheckPathTo1C(TCheck& check, const TIniFile& ini)
{
    const QString main = QStringLiteral("Main");
    TProgramSettings settings;
    settings.SetPathTo1C(ini.Value(main, QStringLiteral("PathTo1C")));
    settings.SetCodePage(ini.Value(main, QStringLiteral("CodePage"), QStringLiteral("CP1251")).toLatin1());
    // The value settings already holds serves as the fallback, so a missing key keeps what
    // TProgramSettings starts with.
    settings.SetWineCommand(ini.Value(main, QStringLiteral("WineCommand"), settings.WineCommand()));
    settings.SetWinePrefix(ini.Value(main, QStringLiteral("WinePrefix"), settings.WinePrefix()));
    const QString path = settings.PathTo1C();
    if (path.trimmed().isEmpty()) {
        check.Fail(QStringLiteral("Путь к 1С (PathTo1C) не задан."));
        return;
    }
    const QFileInfo program(path);
    if (!program.isFile()) {
        check.Fail(QStringLiteral("Путь к 1С (PathTo1C): файла «%1» нет.").arg(path));
        return;
    }
    // A native program needs only its execute permission. A Windows one is not tested for that,
    // since Wine starts it, and goes on to the Wine check.
    if (!IsWindowsProgram(path)) {
        if (!program.isExecutable())
            check.Fail(QStringLiteral("Путь к 1С (PathTo1C): файл «%1» не исполняемый.").arg(path));
        return;
    }
    // A Windows Configurator: what its start under Wine still lacks.
    const TWineCheck wine = CheckWineSetup(WineSetupFor(settings));
    // The whole Wine report is added as one entry, so the final count takes it as one problem.
    if (!wine.Ready)
        check.Fail(QStringLiteral("1С под Wine запустить нельзя:\n") + wine.Report);
}

void CheckExchange(TCheck& check, const ExchangeSettings& e)
{
    const QString name = QStringLiteral("Обмен [%1] %2").arg(e.ID).arg(e.Name);
    check.Folder(name + QStringLiteral(", информационная база"), e.OneSPath, true);
    // The settings hold a file name, and path() cuts it to its folder: "/data/in/a.zip" gives
    // "/data/in". Received files need reading there, sent ones writing as well; other transports
    // have no local folder to test.
    if (e.RecMailFTP == kTransportLocal)
        check.Folder(name + QStringLiteral(", папка получения"), QFileInfo(e.RecLocalFilename).path(), false);
    if (e.SendMailFTP == kTransportLocal)
        check.Folder(name + QStringLiteral(", папка отправки"), QFileInfo(e.SendLocalFilename).path(), true);
    // Only a lower-case "y" turns the check on. Accepted files are written to their folder, while
    // files to be sent along are only read from theirs.
    if (e.InjRec == QLatin1String("y"))
        check.Folder(name + QStringLiteral(", папка принятых файлов"), e.InjRecPath, true);
    if (e.InjSend == QLatin1String("y"))
        check.Folder(name + QStringLiteral(", папка внедряемых файлов"), e.InjSendPath, false);
}

void CheckArchiveTask(TCheck& check, const ArchiveTask& task)
{
    const QString name = QStringLiteral("Архивация [%1] %2").arg(task.id).arg(task.Name);
    check.Folder(name + QStringLiteral(", информационная база"), task.OneSPath, true);
    // The archive folder is looked at only for the store type "l"; the infobase above is checked
    // for every task.
    if (task.StoreType == QLatin1String("l"))
        check.Folder(name + QStringLiteral(", папка архивов"), task.ArcPath, true);
}

} // namespace

int CheckProgramFolder(const QString& folder)
{
    TCheck check;
    TIniFile ini;
    QString reason;
    const QString iniPath = folder + QStringLiteral("/Quorvandel.ini");
    // Only the result Unreadable is reported here, and the check goes on either way: a path left
    // unset then shows up in CheckPathTo1C.
    if (ini.Load(iniPath, &reason) == TIniFile::TLoad::Unreadable)
        check.Fail(QStringLiteral("Файл настроек %1 не читается: %2.").arg(iniPath, reason));
    CheckPathTo1C(check, ini);

    const QString databasePath = DatabasePath(folder);
    if (!QFileInfo(databasePath).isFile()) {
        check.Fail(QStringLiteral("Базы настроек %1 нет: с этой папкой программа ещё не работала.").arg(databasePath));
    } else {
        // An exception ends the reading of the database but keeps the problems found so far, and
        // its text joins them as one more.
        try {
            TSettingsDatabase db(databasePath, TSettingsDatabase::TAccess::ReadOnly);
            for (const ExchangeSettings& exchange : LoadAllExchanges(db))
                CheckExchange(check, exchange);
            for (const ArchiveTask& task : LoadAllArchiveTasks(db))
                CheckArchiveTask(check, task);
        } catch (const std::exception& error) {
            check.Fail(QString::fromUtf8(error.what()) + u'.');
        }
    }

    QTextStream out(stdout);
    for (const QString& line : check.Problems())
        out << line << '\n';
    out << (check.Passed() ? QStringLiteral("Проверка папки %1: ошибок нет.\n").arg(folder)
                           : QStringLiteral("Проверка папки %1: найдено ошибок: %2.\n").arg(folder).arg(check.Problems().size()));
    return check.Passed() ? kExitDone : kExitJobFailed;
}
