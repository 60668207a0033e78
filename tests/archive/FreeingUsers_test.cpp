/*
 * Checks how an archive job empties an infobase that is in use before its exclusive unload: asking
 * users to leave through a stop file, waiting, and forcing them off. The main tests connect a real
 * onec-sim process, run the job, and compare the history between the "busy" line and the line that
 * registers the infobase. Two more tests cover an infobase on MS SQL and a process that cannot be
 * ended. The users marker and the lock file are the shared state: the simulator and the job both
 * go by them.
 */
#include "ArcFixture.h"
#include "UnendableHolder.h"

#include "core/engine/infobase/FreeInfobase.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace testsupport;

namespace {

// Connected onec-sim users of an infobase: a process that keeps the users
// marker and holds the lock file open, leaving when the stop file appears
// unless told to ignore it.
class TConnectedUsers {
public:
    // Returns an empty string on success and the reason otherwise, so the caller can compare it
    // with QString() and see the reason in the failure.
    QString Connect(const QString& folder, bool ignoreStopFile)
    {
        QStringList args{"users", folder};
        if (ignoreStopFile)
            args << "--ignore-stop-file";
        if (!process_.Start(BuiltProgram("onec-sim"), args))
            return process_.Error();
        // The process is started before its marker exists, so the marker is polled for up to 500
        // times 10 ms, that is 5 seconds of real time.
        for (int i = 0; i < 500 && !UsersConnected(folder); ++i)
            QThread::msleep(10);
        return UsersConnected(folder) ? QString() : QStringLiteral("the users did not connect");
    }
    bool Running() { return process_.Process().state() != QProcess::NotRunning; }
    bool WaitForEnd(int ms)
    {
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first.
        return process_.Process().state() == QProcess::NotRunning || process_.Process().waitForFinished(ms);
    }

private:
    ChildProcess process_;
};

struct TUsersCase {
    const char* label;
    // False starts the simulator with --ignore-stop-file.
    bool usersLeave;
    bool autoCloseOther;
    bool hardFreeUsers;
    // Seconds to wait after the stop file is made; without autoCloseOther it has no effect.
    int pause;
    bool succeeds;
    // $STOP stands for the path of the stop file, which is known once the sandbox exists.
    QStringList lines; // from the busy line to the Configurator's announcement
};

void PrintTo(const TUsersCase& c, std::ostream* os)
{
    *os << c.label;
}

class ArcUsersTest : public ArcTest, public ::testing::WithParamInterface<TUsersCase> {};

// These must match the program's messages letter for letter, spelling included.
const QString kBusy = "ИБ занята другим процессом!";
const QString kStop = "Создаем стоп-файл \"$STOP\"";
const QString kLeft = "Все пользователи покинули ИБ.";
const QString kNet = "Закрываем все открыте файлы по сети в каталоге ИБ...";
const QString kHandles = "Закрываем все открыте дескрипторы в каталоге ИБ...";
// The first line after the freeing; it ends the compared stretch and is not part of it.
const QString kRegister = "Создаем новую ИБ, т.к. по данному пути нет зарегестрированных ИБ";
// Shortened form without process number and file; the test rewrites the real line to this before
// comparing.
const QString kEnded = "Завершен процесс (onec-sim), державший файлы ИБ";

} // namespace

TEST_P(ArcUsersTest, FreesTheInfobaseAsTheTaskSays)
{
    const TUsersCase& c = GetParam();
    InitInfobase("ib");
    TConnectedUsers users;
    ASSERT_EQ(users.Connect(Path("ib"), !c.usersLeave), QString());
    ArchiveTask task = NewTask("ib");
    task.AutoCloseOther = c.autoCloseOther;
    task.AutoClosePause = c.pause;
    task.HardFreeUsers = c.hardFreeUsers;
    const int id = Save(task);
    // Read from the fixture's clock, the one the job's pause is measured by, so 600 seconds need
    // not pass in reality.
    const quint64 started = clock_->TickCount();

    Run(id);

    const QString stop = Path("ib/QuorvandelStop");
    QStringList expected;
    for (QString line : c.lines)
        expected << line.replace("$STOP", stop);
    // The process ended is named with its number, which differs from run to run.
    QStringList texts = Texts();
    // Turns a line such as "Завершен процесс 1234 (onec-sim), державший файлы ИБ: /path" into
    // kEnded.
    static const QRegularExpression endedNumber(QStringLiteral("^Завершен процесс \\d+ \\(onec-sim\\), державший файлы ИБ: .*$"));
    texts.replaceInStrings(endedNumber, kEnded);
    // Whether this machine's Samba can report depends on the machine.
    texts.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("Не удалось узнать у Samba")); });
    const qsizetype from = texts.indexOf(kBusy);
    const qsizetype to = texts.indexOf(kRegister);
    // indexOf() gives -1 for a missing line, so this also fails when either mark is absent. The
    // busy line cannot be first, as the entry line precedes it.
    ASSERT_TRUE(from > 0 && to > from) << texts.join('\n').toStdString();
    // With the marks at 1 and 5, mid(1, 4) takes entries 1 to 4 and leaves the registering line
    // out.
    EXPECT_EQ(texts.mid(from, to - from), expected) << texts.join('\n').toStdString();

    if (c.autoCloseOther) {
        // Milliseconds, hence the factor of 1000: a 5 second pause has to last at least 5000,
        // while users who leave must end a 600 second one before 600000.
        const quint64 waited = clock_->TickCount() - started;
        if (c.usersLeave)
            EXPECT_LT(waited, quint64(c.pause) * 1000) << "the wait ends once the users left";
        else
            EXPECT_GE(waited, quint64(c.pause) * 1000);
    }
    // The removal is announced exactly when the task asked for a stop file.
    EXPECT_EQ(texts.contains("Удаляем стоп-файл \"" + stop + "\""), c.autoCloseOther);
    EXPECT_FALSE(QFileInfo::exists(stop));
    EXPECT_EQ(Load(id).LastArc != TMoment(), c.succeeds) << texts.join('\n').toStdString();
    EXPECT_EQ(FilesIn("arc").size(), c.succeeds ? 1 : 0);
    // Whether they left by themselves or were forced off, neither the process nor its marker and
    // lock file may remain.
    if (c.hardFreeUsers || c.usersLeave) {
        EXPECT_TRUE(users.WaitForEnd(10000)) << "the users are gone";
        EXPECT_FALSE(UsersConnected(Path("ib")));
        EXPECT_FALSE(QFileInfo::exists(LockFilePath(Path("ib"))));
    } else {
        EXPECT_TRUE(users.Running()) << "nobody forced the users off";
        // With users still connected the exclusive unload fails, and the run learns of it from
        // 1C's exit code.
        EXPECT_EQ(ErrorTexts(), QStringList{"Ошибка! 1С завершила работу с ошибкой."});
    }
}

// The flags are usersLeave, autoCloseOther and hardFreeUsers, then the pause and whether a dump is
// expected. The net and handle lines appear just in the two cases where users are forced off.
INSTANTIATE_TEST_SUITE_P(
    Users, ArcUsersTest,
    ::testing::Values(
        TUsersCase{"LeaveDuringTheWait", true, true, true, 600, true,
                   {kBusy, kStop, "Пауза 600 сек., пусть выйдут все пользователи.", kLeft}},
        TUsersCase{"StayWithoutHardFree", false, true, false, 5, false,
                   {kBusy, kStop, "Пауза 5 сек., пусть выйдут все пользователи."}},
        TUsersCase{"StayAndAreForcedOff", false, true, true, 5, true,
                   {kBusy, kStop, "Пауза 5 сек., пусть выйдут все пользователи.", kNet, kHandles, kEnded}},
        // No stop file and no wait: straight to forcing them off.
        TUsersCase{"ForcedOffWithoutAsking", false, false, true, 600, true, {kBusy, kNet, kHandles, kEnded}}),
    [](const ::testing::TestParamInfo<TUsersCase>& info) { return std::string(info.param.label); });

TEST_F(ArcTest, SqlInfobaseIsRestartedBeforeItsUsersAreForcedOff)
{
    InitInfobase("ib");
    // Replacing 1Cv7.DD by 1Cv7.DDS is what makes the job treat the folder as an SQL infobase.
    QFile::remove(Path("ib/1Cv7.DD"));
    WriteFile(Path("ib/1Cv7.DDS"), "sql");
    const QString script = Path("sqlctl");
    // Appends its arguments to sql.txt, so the file shows which commands ran and in what order.
    WriteFile(script, QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(Path("sql.txt")).toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The path is quoted inside the command, so a space in it would not split it.
    host_->settings.SetSqlStopCommand('"' + script + "\" stop mssql");
    host_->settings.SetSqlStartCommand('"' + script + "\" start mssql");
    // A marker with no process behind it is enough for the infobase to count as in use.
    WriteFile(UsersMarkerPath(Path("ib")), "users\r\n");
    ArchiveTask task = NewTask("ib");
    task.HardFreeUsers = true;
    const int id = Save(task);

    Run(id);

    EXPECT_TRUE(Wrote("Перезапускаем MS SQL сервер...")) << Texts().join('\n').toStdString();
    // One stop followed by one start; a repeated or reversed command would change the text.
    EXPECT_EQ(QString::fromUtf8(ReadFile(Path("sql.txt"))), "stop mssql\nstart mssql\n");
    EXPECT_FALSE(UsersConnected(Path("ib")));
}

// A process that holds the infobase and cannot be ended: the lock file and
// the users marker stay, the history names the process, and the run fails
// before the exclusive unload could start beside it.
TEST_F(ArcTest, AHolderThatSurvivesTheForcedFreeingFailsTheRun)
{
    InitInfobase("ib");
    const QString lock = LockFilePath(Path("ib"));
    WriteFile(UsersMarkerPath(Path("ib")), "users\r\n");
    // The lock file has to exist before the holder is told to keep it open.
    WriteFile(lock, "");
    TUnendableHolder holder;
    REQUIRE_UNENDABLE_HOLDER(holder, {lock});
    ArchiveTask task = NewTask("ib");
    task.AutoCloseOther = true;
    // No waiting: the run goes from the stop file straight to forcing.
    task.AutoClosePause = 0;
    task.HardFreeUsers = true;
    const int id = Save(task);
    {
        // Lives in its own block so that it covers the run and is gone before the checks.
        const TWithoutKillRight unprivileged;
        Run(id);
    }

    // The holder is named by the resolved path of the file, so the expected path is made canonical
    // too. The second line tells that both files were left in place.
    EXPECT_EQ(ErrorTexts(),
              (QStringList{QStringLiteral("Ошибка! Процесс %1 (python3) не завершен и держит файлы ИБ: %2")
                               .arg(holder.Pid())
                               .arg(QFileInfo(lock).canonicalFilePath()),
                           "Ошибка! ИБ не освобождена: файлы \"1Cv7.LCK\" и \"SYSLOG/links.tmp\" оставлены."}))
        << Texts().join('\n').toStdString();
    EXPECT_FALSE(Texts().join('\n').contains("Запускаем 1С")) << "no exclusive unload beside a live holder";
    EXPECT_TRUE(QFileInfo::exists(lock));
    EXPECT_TRUE(UsersConnected(Path("ib")));
    // The stop file goes even though the freeing failed.
    EXPECT_FALSE(QFileInfo::exists(Path("ib/QuorvandelStop")));
    EXPECT_EQ(Texts().last(), "Выход с процесса архивации ИБ.");
    EXPECT_EQ(Load(id).LastArc, TMoment());
    EXPECT_TRUE(FilesIn("arc").isEmpty());
}
