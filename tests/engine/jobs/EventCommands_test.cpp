/*
 * Checks how RunEventCommand takes one event out of an option list, starts its command line and
 * logs it. Small shell scripts leave a file when they run, so the presence or absence of that file
 * tells whether a command was really started. The log is judged apart from that, since a command
 * that cannot be started is logged as well.
 */
#include "RecordingContext.h"
#include "JobTestHost.h"

#include "TestSupport.h"
#include "engine/EventCommands.h"
#include "storage/OptionList.h"

#include <QElapsedTimer>
#include <QThread>

using namespace testsupport;

namespace {

class EventCommandsTest : public SandboxTest {
protected:
    QString EventList(const QString& on, const QString& command, const QString& wait)
    {
        return BuildOptionList({{"AfterEvent", on}, {"AfterEventEdit", command}, {"AfterEventWait", wait}});
    }

    // Polls for up to ten seconds, for a program that the call under test did not wait for. False
    // when the file never appears.
    bool WaitForFile(const QString& path)
    {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(path) && timer.elapsed() < 10000)
            QThread::msleep(20);
        return QFile::exists(path);
    }

    TRecordingContext job_;
};

} // namespace

TEST_F(EventCommandsTest, RunsTheCommandWithItsParametersWaitingOrNot)
{
    REQUIRE_TOOL("sh");
    // The space in the script's name shows that a quoted path is kept in one piece.
    const QString script = WriteScript(Path("my event.sh"), "printf '%s|' \"$@\" > \"$0.out\"\n");
    const QString command = QStringLiteral("\"%1\" \"one arg\" two").arg(script);

    RunEventCommand(job_, EventList("1", command, "1"), "AfterEvent");
    // Waited for: the file is there when the call returns.
    EXPECT_EQ(ReadFile(script + ".out"), QByteArray("one arg|two|"));
    // Otherwise the file of the first run would satisfy the check of the second.
    QFile::remove(script + ".out");

    RunEventCommand(job_, EventList("1", command, "0"), "AfterEvent");
    // Only its existence is checked: the shell creates the file before printf fills it, so it may
    // still be empty here.
    ASSERT_TRUE(WaitForFile(script + ".out"));

    EXPECT_EQ(job_.lines, QStringList(2, "Выполняем команду \"" + command + "\"..."));
}

TEST_F(EventCommandsTest, BrokenOrSwitchedOffCommandsAreNotStarted)
{
    REQUIRE_TOOL("sh");
    const QString script = WriteScript(Path("event.sh"), "touch \"$0.ran\"\n");
    struct Case {
        const char* name;
        QString on, command, wait;
        bool logged;
    };
    const Case cases[] = {
        {"switched off", "0", "\"" + script + "\"", "1", false},
        {"missing program, waited", "1", "\"" + Path("missing") + "\" x", "1", true},
        {"missing program, not waited", "1", "\"" + Path("missing") + "\" x", "0", true},
        {"unbalanced quotes", "1", "\"" + script + "\" \"a b", "1", true},
        {"unbalanced quotes, not waited", "1", "\"" + script + "\" \"a b", "0", true},
        {"no quotes around the path and parameters", "1", script + " x", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job_.lines.clear();
        RunEventCommand(job_, EventList(c.on, c.command, c.wait), "AfterEvent");
        // Only the switched-off command is silent; a broken one leaves its one line although
        // nothing runs.
        EXPECT_EQ(job_.lines.size(), c.logged ? 1 : 0);
    }
    // Gives a script that was started by mistake, without waiting, the time to leave its file.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(script + ".ran"));
}
