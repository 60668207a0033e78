/*
 * Checks the behaviour that the Simulate settings switch on: forced exit codes, invented errors, a
 * missing log and a program that does not end. SetUp has cb send a real archive first, so 0a has
 * something to receive in each test. Settings are changed with the set command between runs and
 * stay in the infobase until changed again. Runs that end go through Batch, while those that hang
 * are started as a ChildProcess that the test stops itself.
 */
#include "OneCSim.h"
#include "OneCSimFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

using namespace testsupport;

namespace {

// HangsUntilKilled replaces element 3, the Quit line, so the order of these lines matters.
const QStringList Receive = {"[General]", "AutoExchange=1", "Output=$LOG", "Quit=1",
                             "[AutoExchange]", "SharedMode=1", "ReadFrom=CB"};
const QStringList Send = {"[General]", "AutoExchange=1", "Output=$LOG", "Quit=1",
                          "[AutoExchange]", "SharedMode=1", "WriteTo=CB"};

class OneCSimSimulation : public OneCSimTest {
protected:
    void SetUp() override
    {
        OneCSimTest::SetUp();
        Init("cb", {"--code=CB", "--peer=0A", "--write=" + Path("x/in.zip"), "--record=sent=1"});
        // Produces x/in.zip, the file that 0a is set up to read.
        ASSERT_EQ(Batch("cb", Params("prepare", {"[General]", "AutoExchange=1", "Output=$LOG", "[AutoExchange]", "WriteTo=0A"})), 0);
        Init("0a", {"--code=0A", "--peer=CB", "--read=" + Path("x/in.zip"), "--write=" + Path("x/out.zip")});
    }

    // Starts a batch run that is expected not to end by itself.
    void StartBatch(ChildProcess& child, const QString& prm)
    {
        ASSERT_TRUE(child.Start(BuiltProgram("onec-sim"), BatchArguments(Path("0a"), {}, {}, prm)))
            << child.Error().toStdString();
    }
};

} // namespace

TEST_F(OneCSimSimulation, ExitCodesAndErrorLinesAsConfigured)
{
    const struct {
        const char* label;
        QStringList settings;
        QStringList params;
        int exitCode;
        QStringList codes;
        // The first error row has a semicolon in its setting and a comma here: ";" separates the
        // log's fields, so it must not appear inside one.
        const char* errorText; // field 6 of the error line, if any
    } cases[] = {
        {"clean receive", {}, Receive, 0, {"DistUplBeg", "DistUplNode", "DistUplSuc"}, nullptr},
        {"forced exit code", {"Simulate/ExitCode=3"}, Receive, 3, {"DistUplBeg", "DistUplNode", "DistUplSuc"}, nullptr},
        {"upload error", {QStringLiteral("Simulate/UploadError=Ошибка чтения; файл занят")}, Receive, 1,
         {"DistUplBeg", "DistUplErr", "DistUplFail"}, "Ошибка чтения, файл занят"},
        {"download error", {QStringLiteral("Simulate/DownloadError=Диск переполнен")}, Send, 1,
         {"DistDnldBeg", "DistDnlErr", "DistDnldFail"}, "Диск переполнен"},
        {"error but exit 0", {"Simulate/UploadError=bad", "Simulate/ExitCode=0"}, Receive, 0,
         {"DistUplBeg", "DistUplErr", "DistUplFail"}, "bad"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Empty values clear what the previous row set. An empty ExitCode is not the same as 0:
        // after an upload error the run ends with 1 when it is empty, but with 0 when "ExitCode=0"
        // is set.
        ASSERT_EQ(Sim({"set", Path("0a"), "Simulate/ExitCode=", "Simulate/UploadError=", "Simulate/DownloadError="}), 0);
        if (!c.settings.isEmpty()) {
            ASSERT_EQ(Sim(QStringList{"set", Path("0a")} + c.settings), 0);
        }
        const QString name = QStringLiteral("run%1").arg(++run);
        EXPECT_EQ(Batch("0a", Params(name, c.params)), c.exitCode);
        EXPECT_EQ(LogCodes(name), c.codes);
        if (c.errorText) {
            // The error line comes second, after the begin line. With value() a missing line gives
            // empty fields and a failed comparison, not an index out of range.
            const QStringList errorLine = LogLines(name).value(1);
            EXPECT_EQ(errorLine.value(6), QString::fromUtf8(c.errorText));
            EXPECT_EQ(errorLine.value(7), "CB") << "field 7 names the peer";
        }
    }
}

TEST_F(OneCSimSimulation, NoLogAtAll)
{
    ASSERT_EQ(Sim({"set", Path("0a"), "Simulate/NoLog=true"}), 0);
    // The parameter file still names an Output, so the missing log is the setting's doing.
    EXPECT_EQ(Batch("0a", Params("quiet", Receive)), 0);
    EXPECT_FALSE(QFileInfo::exists(LogPath("quiet")));
    EXPECT_TRUE(ReadFile(Path("0a/onec-sim.data")).contains("sent=1")) << "the work itself is still done";
}

// A hanging Configurator, and one kept open by Quit=0, run until killed; the
// log lines written before stay readable.
TEST_F(OneCSimSimulation, HangsUntilKilled)
{
    // The rows stop at different points. With Hang the log ends at BatchBeg, before any exchange;
    // with Quit=0 the exchange is complete and only the program stays open.
    const struct {
        const char* label;
        bool hang;
        QString quit;
        const char* lastCode;
    } cases[] = {
        {"hang", true, "Quit=1", "BatchBeg"},
        {"quit=0", false, "Quit=0", "DistUplSuc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(Sim({"set", Path("0a"), QStringLiteral("Simulate/Hang=%1").arg(c.hang ? "true" : "false")}), 0);
        QStringList lines = Receive;
        lines[3] = c.quit;
        // The label becomes part of file names, so "quit=0" turns into "quit0".
        const QString name = QString::fromLatin1(c.label).remove(u'=');
        ChildProcess child;
        StartBatch(child, Params(name, lines));
        QElapsedTimer waited;
        waited.start();
        // Polls the log while the child is still running, for up to 20 seconds, since the time it
        // needs to reach the awaited line is not fixed.
        while (!LogCodes(name).contains(QString::fromLatin1(c.lastCode)) && waited.elapsed() < 20000)
            QThread::msleep(50);
        // The awaited code must also be the last one. For an empty log the index is -1, and
        // value() then gives an empty string.
        EXPECT_EQ(LogCodes(name).value(LogCodes(name).size() - 1), c.lastCode);
        // A further 300 ms without an end tells a program that stays from one that was just about
        // to finish.
        EXPECT_FALSE(child.WaitForEnd(300)) << "must still run";
        child.Stop();
        EXPECT_EQ(child.Process().state(), QProcess::NotRunning);
    }
}
