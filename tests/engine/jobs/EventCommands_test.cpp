/*
 * Checks how an event command is read from an option list, started with its parameters and, if
 * asked, waited for, and how a command that cannot start is explained in the history. The scripts
 * leave a file behind when they run, and the recording job keeps the lines, so both the effect and
 * the report can be compared.
 */
#include "ProgramHome.h"
#include "RecordingJob.h"

#include "TestSupport.h"
#include "core/engine/jobs/EventCommands.h"
#include "core/storage/OptionList.h"

#include <QElapsedTimer>
#include <QThread>

using namespace testsupport;

namespace {

class EventCommandsTest : public SandboxTest {
protected:
    // The event's key holds the switch; the same key with "Edit" and "Wait" added holds the
    // command line and whether to wait.
    QString EventList(const QString& on, const QString& command, const QString& wait)
    {
        return BuildOptionList({{"AfterEvent", on}, {"AfterEventEdit", command}, {"AfterEventWait", wait}});
    }

    bool WaitForFile(const QString& path)
    {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(path) && timer.elapsed() < 10000)
            QThread::msleep(20);
        // Asked once more after the loop, so a file that appears just as the ten seconds end still
        // counts.
        return QFile::exists(path);
    }

    TRecordingJob job_;
};

} // namespace

TEST_F(EventCommandsTest, RunsTheCommandWithItsParametersWaitingOrNot)
{
    REQUIRE_TOOL("sh");
    // The path has a blank in it, so it works only if its quotes are honoured. The bar after each
    // argument shows where it ended: "one arg" stays one, "two" is the second.
    const QString script = WriteScript(Path("my event.sh"), "printf '%s|' \"$@\" > \"$0.out\"\n");
    const QString command = QStringLiteral("\"%1\" \"one arg\" two").arg(script);

    RunEventCommand(job_, EventList("1", command, "1"), "AfterEvent");
    // Waited for: the file is there when the call returns.
    EXPECT_EQ(ReadFile(script + ".out"), QByteArray("one arg|two|"));
    // Otherwise the file of the first run would pass for that of the second.
    QFile::remove(script + ".out");

    RunEventCommand(job_, EventList("1", command, "0"), "AfterEvent");
    ASSERT_TRUE(WaitForFile(script + ".out"));

    EXPECT_EQ(job_.Lines(), QList<TRecordedLine>(2, {"Выполняем команду \"" + command + "\"..."}));
}

// A command that cannot be started says why, after the line that names it;
// a switched-off one writes nothing.
TEST_F(EventCommandsTest, BrokenOrSwitchedOffCommandsAreNotStartedAndSayWhy)
{
    REQUIRE_TOOL("sh");
    const QString script = WriteScript(Path("event.sh"), "touch \"$0.ran\"\n");
    WriteFile(Path("plain.txt"), "text");
    const QString missing = Path("missing");
    const QString rule = QStringLiteral(". ") + EventCommandRule();
    struct Case {
        const char* name;
        QString on, command, wait;
        QString why; // empty: nothing written
    };
    // The reason is the same whether or not the command is waited for. Without quotes the whole
    // text, " x" included, is taken as the program's path, and in that case the rule about quoting
    // is added to the message.
    const Case cases[] = {
        {"switched off", "0", "\"" + script + "\"", "1", {}},
        {"missing program, waited", "1", "\"" + missing + "\" x", "1", "программа \"" + missing + "\" не найдена"},
        {"missing program, not waited", "1", "\"" + missing + "\" x", "0", "программа \"" + missing + "\" не найдена"},
        {"not executable", "1", "\"" + Path("plain.txt") + "\"", "0",
         "файл \"" + Path("plain.txt") + "\" не является исполняемым"},
        {"not on the PATH", "1", "no-such-program-here", "1",
         "программа \"no-such-program-here\" не найдена в каталогах поиска программ (PATH)"},
        {"unbalanced quotes", "1", "\"" + script + "\" \"a b", "1", "в параметрах не закрыты кавычки"},
        {"unbalanced quotes, not waited", "1", "\"" + script + "\" \"a b", "0", "в параметрах не закрыты кавычки"},
        {"no quotes around the path and parameters", "1", script + " x", "1",
         "программа \"" + script + " x\" не найдена" + rule},
        {"empty", "1", "", "1", "команда не указана"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job_.Clear();
        RunEventCommand(job_, EventList(c.on, c.command, c.wait), "AfterEvent");
        if (c.why.isEmpty()) {
            EXPECT_TRUE(job_.IsEmpty());
            continue;
        }
        EXPECT_EQ(job_.Lines(), (QList<TRecordedLine>{{"Выполняем команду \"" + c.command + "\"..."},
                                                      {"Ошибка! Команда не выполнена: " + c.why + ".", true}}));
    }
    // Gives a script that was started after all, without waiting, time to leave its mark before
    // the mark is looked for.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(script + ".ran"));
}
