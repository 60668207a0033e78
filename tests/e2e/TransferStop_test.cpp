/*
 * Stops the program with SIGTERM while a deliberately slow FTP download is under way, and checks
 * that it ends quickly and leaves no partial file. The fixture starts a local server, stores an
 * exchange pointing at it and keeps its id for the test. Results are read from the program's
 * output, since the ini turns the saved log off.
 */
#include "FtpServers.h"
#include "ProgramHome.h"
#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <csignal>
#include <memory>
#include <random>

using namespace testsupport;

namespace {

// The real program, headless, receiving an archive from pyftpdlib that sends
// 50 bytes a second: a download that would take half an hour.
class TransferStopE2eTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        REQUIRE_PYFTPDLIB();
        MakeRuntimeFolder(Path("run"));
        home_ = Path("home");
        // The fixed seed gives the same bytes on each run. They need not form a real archive, as
        // the download is cut before its end.
        std::mt19937 random(5);
        QByteArray archive;
        for (int i = 0; i < 100000; ++i)
            archive += char(random() & 0xFF);
        WriteFile(Path("ftp/in/CB1.zip"), archive);
        TPyFtpServer::Options trickling;
        // 100000 bytes at 50 a second take 2000 seconds, far beyond the time limits in the test,
        // so a quick end can only come from the stop.
        trickling.rate = 50;
        const QString why = server_.Start(Path("ftp"), trickling);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        WriteProgramIni(home_, {"PathTo1C=" + Path("no-1c"), "SaveLog=0", "ShowInTray=0", "SoundAlert=0"});
        ExchangeSettings e = NewExchangeSettings();
        e.Name = "Склад";
        e.OneSPath = Path("ib");
        e.BaseCode = "CB";
        e.RecMailFTP = kTransportFtp;
        e.RecFTPHost = "127.0.0.1";
        e.RecFTPPort = QString::number(server_.Port());
        e.RecFtpLogin = "user";
        e.RecFTPPsw = "secret";
        e.RecFTPPassMode = "p";
        e.RecFTPFile = "/in/CB1.zip";
        e.RecDir = Path("in");
        QDir().mkpath(Path("ib"));
        QDir().mkpath(Path("in"));
        id_ = AddExchangeToHome(home_, e);
    }

    TPyFtpServer server_;
    QString home_;
    int id_ = 0;
};

// A stop cuts the download at once: the job says why and ends with its
// closing steps, the program ends in seconds, not after its wait for jobs.
TEST_F(TransferStopE2eTest, AStopCutsADownloadAtOnce)
{
    TRunningProgram program;
    // The job goes on the first command line, without /CLOSE: the signal is what ends this run.
    ASSERT_TRUE(program.Start({"/READ", QString::number(id_)}, HeadlessEnvironment(home_, Path("run"), "stop"), Path()));
    // Waiting for this message keeps the signal from arriving before the job has reached the
    // download.
    ASSERT_TRUE(program.Says("Загружаем файл \"/in/CB1.zip\" с FTP-сервера")) << program.Output().toStdString();
    QElapsedTimer timer;
    timer.start();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Ends(15000), 1) << program.Output().toStdString();
    // Tighter than the limit given to Ends, so a slow but successful end still fails.
    EXPECT_LT(timer.elapsed(), 10000);
    const QString output = program.Output();
    EXPECT_TRUE(output.contains("Передача прервана: программа завершает работу")) << output.toStdString();
    EXPECT_TRUE(output.contains("[Склад] - Выход из процесса загрузки")) << output.toStdString();
    EXPECT_FALSE(output.contains("остановлены принудительно")) << output.toStdString();
    // Hidden files are included, so a partial download under a dotted name would show up as well.
    EXPECT_TRUE(QDir(Path("in")).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing half-written stays";
    EXPECT_TRUE(QFileInfo::exists(Path("ftp/in/CB1.zip")));
}

} // namespace
