/*
 * Feeds the simulator input it must turn down: unusable parameter files, wrong command lines and
 * init requests that cannot be met. Each test walks a table of labelled cases and compares the
 * exit code, which is 2 for a refusal. Parameter files are also checked for what the run leaves
 * behind: a reason on standard error and, where expected, a single log line.
 */
#include "OneCSimFixture.h"

#include "platform/CodePage.h"

#include <QFileInfo>

using namespace testsupport;

TEST_F(OneCSimTest, BadParameterFilesAreReportedNeverCrash)
{
    Init("ib", {"--code=CB", "--peer=0A"});
    // Sized from the literal itself: it holds a NUL, so it cannot be read as a C string.
    static constexpr char binary[] = "\x00\xFF\xFE[\x01\x02=\x03\r\n\x80\x81";
    const struct {
        const char* label;
        QByteArray content;
        // True where an Output line stands under a readable [General] header with nothing
        // malformed before it. The case with a line outside a section names a log too, yet expects
        // none, because the bad line comes first.
        bool logWritten;
    } cases[] = {
        {"no general", "[AutoExchange]\r\nWriteTo=0A\r\n", false},
        {"no mode", "[General]\r\nOutput=$LOG\r\n", true},
        {"both modes", "[General]\r\nAutoExchange=1\r\nUnloadData=1\r\nOutput=$LOG\r\n", true},
        {"no exchange section", "[General]\r\nAutoExchange=1\r\nOutput=$LOG\r\n", true},
        {"no direction", "[General]\r\nAutoExchange=1\r\nOutput=$LOG\r\n[AutoExchange]\r\nSharedMode=1\r\n", true},
        {"no unload file", "[General]\r\nUnloadData=1\r\nOutput=$LOG\r\n[UnloadData]\r\n", true},
        {"no output", "[General]\r\nAutoExchange=1\r\n[AutoExchange]\r\nWriteTo=0A\r\n", false},
        {"broken header", "[General\r\nAutoExchange=1\r\n", false},
        {"line outside a section", "AutoExchange=1\r\n[General]\r\nOutput=$LOG\r\n", false},
        {"binary", QByteArray(binary, sizeof binary - 1), false},
        {"empty", QByteArray(), false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The running number gives each case its own files, bad1.prm with bad1.log and so on, so
        // an earlier log cannot satisfy the existence check.
        const QString name = QStringLiteral("bad%1").arg(++run);
        QByteArray content = c.content;
        // The contents are raw bytes and bypass Params, so the log path has to be put in here,
        // already encoded in CP1251.
        content.replace("$LOG", EncodeText(LogPath(name), "CP1251"));
        WriteFile(Path(name + ".prm"), content);
        EXPECT_EQ(Batch("ib", Path(name + ".prm")), 2);
        EXPECT_FALSE(lastOutput_.isEmpty()) << "the reason goes to standard error";
        EXPECT_EQ(QFileInfo::exists(LogPath(name)), c.logWritten);
        if (c.logWritten) {
            const QList<QStringList> log = LogLines(name);
            ASSERT_EQ(log.size(), 1);
            EXPECT_EQ(log[0][5], "BatchErr");
            EXPECT_TRUE(log[0][6].startsWith(QStringLiteral("Ошибка в файле параметров"))) << log[0][6].toStdString();
        }
    }
}

TEST_F(OneCSimTest, BadCommandLinesAreRefused)
{
    Init("ib", {"--code=CB", "--peer=0A"});
    const QString prm = Params("ok", {"[General]", "AutoExchange=1", "Output=$LOG", "[AutoExchange]", "WriteTo=0A"});
    const struct {
        const char* label;
        QStringList args;
        // The first two rows expect 0 and so show the shared parameter file to be good; a 2 in the
        // rows that use it comes from the command line.
        int exitCode;
    } cases[] = {
        {"quotes kept", {"CONFIG", "/D\"" + Path("ib") + "\"", "/N\"\"", "/P\"\"", "/@\"" + prm + "\""}, 0},
        {"quotes removed", {"config", "/D" + Path("ib") + "/", "/N", "/P", "/@" + prm}, 0},
        {"enterprise mode", {"ENTERPRISE", "/D" + Path("ib"), "/@" + prm}, 2},
        {"no folder", {"CONFIG", "/@" + prm}, 2},
        {"no parameter file", {"CONFIG", "/D" + Path("ib")}, 2},
        {"unknown switch", {"CONFIG", "/D" + Path("ib"), "/X1", "/@" + prm}, 2},
        {"missing parameter file", {"CONFIG", "/D" + Path("ib"), "/@" + Path("none.prm")}, 2},
        {"missing infobase", {"CONFIG", "/D" + Path("none"), "/@" + prm}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sim(c.args), c.exitCode) << c.label << ": " << lastOutput_.toStdString();
}

TEST_F(OneCSimTest, InitRefusesWhatItCannotBuild)
{
    // These rows go through Sim, since Init would fail the test on the very refusal expected here.
    const struct {
        const char* label;
        QStringList args;
    } cases[] = {
        {"no folder", {"init"}},
        {"no code", {"init", Path("a"), "--peer=0A"}},
        {"files with two peers", {"init", Path("a"), "--code=CB", "--peer=0A,0B", "--read=x.zip"}},
        {"unknown option", {"init", Path("a"), "--code=CB", "--colour=red"}},
        {"bad format", {"init", Path("a"), "--code=CB", "--format=xml"}},
        {"bad record", {"init", Path("a"), "--code=CB", "--record=novalue"}},
        {"set without init", {"set", Path("b"), "Simulate/Hang=1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sim(c.args), 2) << c.label;
}
