#include "RecordingJob.h"

#include "TestSupport.h"
#include "UnendableHolder.h"
#include "VirtualClock.h"
#include "core/engine/infobase/FreeInfobase.h"
#include "platform/OpenFiles.h"

#include <QDir>
#include <QFile>
#include <functional>

using namespace testsupport;

namespace {

// Converts to std::string, which googletest can print as readable text when a comparison fails.
std::string S(const QString& text)
{
    return text.toStdString();
}

// A virtual clock that lets the test act while the code under test sleeps,
// the way users leave while the job waits for them.
class TActingClock final : public TClock {
public:
    QDateTime Now() const override { return inner_.Now(); }
    quint64 TickCount() const override { return inner_.TickCount(); }
    // Time moves on first and the callback runs after it, so the callback sees the moment at which
    // the sleeper wakes and acts before the code under test checks again.
    void Sleep(int ms) override
    {
        inner_.Sleep(ms);
        if (onSleep)
            onSleep(inner_.TickCount());
    }
    std::function<void(quint64)> onSleep;

private:
    TVirtualClock inner_;
};

class FreeInfobaseTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        folder_ = Path("Shop");
        WriteFile(UsersMarkerPath(folder_), "");
        WriteFile(LockFilePath(folder_), "");
        SetClock(&clock_);
        // Later waits are measured from here, as the clock need not start at zero.
        start_ = clock_.TickCount();
    }
    // The clock is a member of the fixture and dies with it, so it must be taken out of use before
    // that.
    void TearDown() override { SetClock(nullptr); }

    // Users leave once the clock has gone past `seconds` after the start.
    void UsersLeaveAfter(int seconds)
    {
        clock_.onSleep = [this, seconds](quint64 now) {
            // The comparison is strict: with 30 seconds the marker is still there at 30000 ms, and
            // it goes during the sleep that ends at 31000 ms.
            if (now - start_ > quint64(seconds) * 1000)
                QFile::remove(UsersMarkerPath(folder_));
        };
    }
    quint64 Waited() const { return clock_.TickCount() - start_; }

    // A stand-in for the SQL server commands that notes each call.
    QString RecordingCommand(const QString& word)
    {
        // The script appends its arguments to sql.txt, one line for a call, so the file shows both
        // which commands ran and in what order.
        const QString script = Path("sqlctl");
        WriteFile(script, QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(Path("sql.txt")).toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script path is quoted so that a space in the sandbox path does not split it into two
        // arguments.
        return QuoteArg(script) + u' ' + word + QStringLiteral(" mssql-server");
    }
    static QString QuoteArg(const QString& s) { return u'"' + s + u'"'; }

    QString folder_;
    TActingClock clock_;
    quint64 start_ = 0;
    TRecordingJob job_;
};

TEST_F(FreeInfobaseTest, WaitEndsAtTheFirstCheckAfterTheUsersLeft)
{
    UsersLeaveAfter(30);
    EXPECT_TRUE(WaitForUsersToLeave(folder_, 120));
    EXPECT_EQ(Waited(), 31000u);
}

TEST_F(FreeInfobaseTest, WaitLastsThePauseWhenUsersStay)
{
    // The full pause is waited and not a step more. A zero or negative pause returns at once, so
    // the total stays at 120000 ms after three calls.
    EXPECT_FALSE(WaitForUsersToLeave(folder_, 120));
    EXPECT_EQ(Waited(), 120000u);
    EXPECT_FALSE(WaitForUsersToLeave(folder_, 0));
    EXPECT_FALSE(WaitForUsersToLeave(folder_, -5));
    EXPECT_EQ(Waited(), 120000u);
}

TEST_F(FreeInfobaseTest, UsersLeavingInTimeAreNotForcedOff)
{
    // A stop file left from earlier is no obstacle: it must end up present and empty.
    WriteFile(StopFilePath(folder_), "old contents");
    UsersLeaveAfter(30);
    FreeInfobase(job_, folder_, 120, true);
    EXPECT_EQ(S(job_.Texts().join(u'\n')),
              S(QStringLiteral("Создаем стоп-файл \"%1\"\nПауза 120 сек., пусть выйдут все пользователи.\n"
                               "Все пользователи покинули ИБ.")
                    .arg(StopFilePath(folder_))));
    EXPECT_TRUE(QFileInfo::exists(StopFilePath(folder_)));
    EXPECT_EQ(QFileInfo(StopFilePath(folder_)).size(), 0);
    // The lock file is the sign that no force was used, as the forced path deletes it.
    EXPECT_TRUE(QFileInfo::exists(LockFilePath(folder_)));
}

TEST_F(FreeInfobaseTest, WithoutHardFreeUsersStayAndNothingIsForced)
{
    // Without details the line about the stop file is left out, though the file is still made.
    job_.detailed = false;
    FreeInfobase(job_, folder_, 0, false);
    EXPECT_EQ(S(job_.Texts().join(u'\n')), "Пауза 0 сек., пусть выйдут все пользователи.");
    EXPECT_EQ(Waited(), 0u);
    EXPECT_TRUE(UsersConnected(folder_));
    EXPECT_TRUE(QFileInfo::exists(StopFilePath(folder_)));
}

TEST_F(FreeInfobaseTest, HardFreeOfAFileInfobaseClearsTheMarkersWithoutTheSqlServer)
{
    WriteFile(folder_ + "/1Cv7.DD", "");
    WriteFile(folder_ + "/1Cv7.DDS", "");
    job_.settings.SetSqlStopCommand(RecordingCommand("stop"));
    job_.settings.SetSqlStartCommand(RecordingCommand("start"));
    job_.detailed = false;
    // This machine's own Samba, if it has one, has nothing to say here.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", Path("no-samba").toUtf8());
    EXPECT_TRUE(FreeInfobase(job_, folder_, 5, true));
    qputenv("PATH", path);
    EXPECT_EQ(S(job_.Texts().join(u'\n')),
              "Пауза 5 сек., пусть выйдут все пользователи.\n"
              "Закрываем все открыте файлы по сети в каталоге ИБ...\n"
              "Закрываем все открыте дескрипторы в каталоге ИБ...");
    EXPECT_EQ(Waited(), 5000u);
    EXPECT_FALSE(UsersConnected(folder_));
    EXPECT_FALSE(QFileInfo::exists(LockFilePath(folder_)));
    EXPECT_FALSE(QFileInfo::exists(Path("sql.txt")));
}

TEST_F(FreeInfobaseTest, HardFreeOfAnSqlInfobaseRestartsTheSqlServer)
{
    REQUIRE_TOOL("sh");
    // With 1Cv7.DDS alone the infobase counts as an SQL one.
    WriteFile(folder_ + "/1Cv7.DDS", "");
    job_.settings.SetSqlStopCommand(RecordingCommand("stop"));
    job_.settings.SetSqlStartCommand(RecordingCommand("start"));
    ForceUsersOff(job_, folder_);
    // value(0) gives an empty string when no text was recorded, so the check fails cleanly instead
    // of reading past the end.
    EXPECT_EQ(S(job_.Texts().value(0)), "Перезапускаем MS SQL сервер...");
    EXPECT_EQ(ReadFile(Path("sql.txt")).toStdString(), "stop mssql-server\nstart mssql-server\n");
}

TEST_F(FreeInfobaseTest, EmptySqlCommandsRunNothing)
{
    WriteFile(folder_ + "/1Cv7.DDS", "");
    job_.settings.SetSqlStopCommand(QString());
    // A command made of blanks counts as empty, and the markers are still cleared without any
    // server command.
    job_.settings.SetSqlStartCommand(QStringLiteral("  "));
    EXPECT_NO_THROW(ForceUsersOff(job_, folder_));
    EXPECT_FALSE(UsersConnected(folder_));
}

// While a process that holds the infobase lives on, the lock file and the
// users marker stay, so that no exclusive run starts beside a live user; the
// history names the process.
TEST_F(FreeInfobaseTest, AHolderThatSurvivesKeepsTheLockFiles)
{
    TUnendableHolder holder;
    REQUIRE_UNENDABLE_HOLDER(holder, {LockFilePath(folder_)});
    bool freed = true;
    {
        // Lives only as long as the call, so the limit on ending processes does not reach the
        // checks below.
        const TWithoutKillRight unprivileged;
        freed = ForceUsersOff(job_, folder_);
    }
    EXPECT_FALSE(freed);
    EXPECT_TRUE(holder.Running());
    EXPECT_TRUE(UsersConnected(folder_));
    EXPECT_TRUE(QFileInfo::exists(LockFilePath(folder_)));
    // Two errors are expected: one names the surviving process and the file it holds, the other
    // says which files were left. The path is canonical, as it is reported in resolved form.
    EXPECT_EQ(S(job_.ErrorTexts().join(u'\n')),
              S(QStringLiteral("Ошибка! Процесс %1 (python3) не завершен и держит файлы ИБ: %2\n"
                               "Ошибка! ИБ не освобождена: файлы \"1Cv7.LCK\" и \"SYSLOG/links.tmp\" оставлены.")
                    .arg(holder.Pid())
                    .arg(QFileInfo(LockFilePath(folder_)).canonicalFilePath())));
}

TEST_F(FreeInfobaseTest, StopFileThatCannotBeMadeEndsTheStep)
{
    // The stop file cannot be created in a missing folder, and the error must come before the
    // pause, so no time passes on the clock.
    EXPECT_THROW(FreeInfobase(job_, Path("no such folder"), 10, true), TStopFileError);
    EXPECT_EQ(Waited(), 0u);
}

TEST(IsFileInfobase, OnlyTheSqlMarkerAloneMeansSql)
{
    struct TCase {
        bool dd, dds, file;
    };
    for (const TCase c : {TCase{false, false, true}, TCase{true, false, true}, TCase{false, true, false},
                          TCase{true, true, true}}) {
        // A new folder for each case keeps the markers of one case from deciding the next.
        QTemporaryDir dir;
        if (c.dd)
            WriteFile(dir.filePath("1Cv7.DD"), "");
        if (c.dds)
            WriteFile(dir.filePath("1Cv7.DDS"), "");
        EXPECT_EQ(IsFileInfobase(dir.path()), c.file) << c.dd << c.dds;
    }
}

} // namespace
