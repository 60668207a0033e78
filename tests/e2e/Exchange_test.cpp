#include "../engine/recsend/ZipToolCheck.h"
#include "TestSupport.h"
#include "platform/CodePage.h"
#include "storage/ExchangeSettings.h"
#include "storage/SettingsDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <memory>
#include <unistd.h>

using namespace testsupport;

namespace {

const QString Password = QStringLiteral("Пароль1");

// The real program in a home of the test's own exchanges the data of the
// peripheral infobase 0A with its central CB (both onec-sim) through the
// folder "share": started headless, it is told by a second start to receive
// or send and to end afterwards.
class ExchangeEndToEnd : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
        ASSERT_TRUE(QDir().mkpath(Path("run")));
        ASSERT_TRUE(QFile::setPermissions(Path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner));
        home_ = Path("home");
        Sim({"init", Path("cb"), "--code=CB", "--peer=0A", "--password=" + Password,
             "--write=" + Path("share/CB-0A.zip"), "--read=" + Path("share/0A-CB.zip"),
             QStringLiteral("--record=товар=Стол")});
        Sim({"init", Path("0a"), "--code=0A", "--peer=CB", "--password=" + Password,
             "--read=" + Path("0a/in/CB-0A.zip"), "--write=" + Path("0a/out/0A-CB.zip"),
             QStringLiteral("--record=заказ=42")});
        WriteFile(home_ + "/Quorvandel.ini",
                  QStringLiteral("[Main]\r\nPathTo1C=%1\r\nDetailMes=1\r\nSaveLog=1\r\nShowInTray=0\r\nSoundAlert=0\r\n")
                      .arg(BuiltProgram("onec-sim"))
                      .toUtf8());
    }

    void Sim(const QStringList& args)
    {
        QProcess sim;
        sim.setProcessChannelMode(QProcess::MergedChannels);
        sim.start(BuiltProgram("onec-sim"), args);
        ASSERT_TRUE(sim.waitForFinished(60000));
        ASSERT_EQ(sim.exitCode(), 0) << sim.readAll().toStdString();
    }

    // What the peer's Configurator does on its side of the exchange.
    void PeerRuns(const QString& folder, const QString& direction)
    {
        const QString base = Path(folder + "-" + direction);
        WriteFile(base + ".prm", EncodeText(QStringLiteral("[General]\r\nAutoExchange=1\r\nOutput=%1.log\r\nQuit=1\r\n"
                                                           "[AutoExchange]\r\nSharedMode=1\r\n%2\r\n")
                                                .arg(base, direction),
                                            "CP1251"));
        Sim(QProcess::splitCommand(QStringLiteral("CONFIG /D\"%1\" /N\"\" /P\"\" /@\"%2.prm\"").arg(Path(folder), base)));
    }

    // The exchange of 0A, written through the storage API before the program starts.
    int AddExchange()
    {
        TSettingsDatabase db(home_ + "/bases.db");
        db.Open();
        db.Upgrade();
        ExchangeSettings e = NewExchangeSettings();
        e.Name = QStringLiteral("Магазин");
        e.OneSPath = Path("0a");
        e.BaseCode = "CB";
        e.RecMailFTP = kTransportLocal;
        e.SendMailFTP = kTransportLocal;
        e.RecLocalFilename = Path("share/CB-0A.zip");
        e.RecDir = Path("0a/in");
        e.SendFile = Path("0a/out/0A-CB.zip");
        e.SendLocalFilename = Path("share/0A-CB.zip");
        e.SendZipPsw = Password;
        e.SendAttachLog = "y";
        e.RecExtrLog = "y";
        e.RecCheckOldFile = "y";
        e.OneSTimeout = 1;
        return InsertExchange(db, e);
    }

    TMoment Stamp(int id, const QString& column)
    {
        TSettingsDatabase db(home_ + "/bases.db");
        db.Open();
        return ReadExchangeStamp(db, id, column);
    }

    QStringList Environment() const
    {
        return {"QUORVANDEL_HOME=" + home_, "XDG_RUNTIME_DIR=" + Path("run"), "XDG_SESSION_ID=e2e",
                "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="};
    }

    template <class Condition>
    static bool WaitUntil(Condition done, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Starts the program headless and waits until its command channel answers.
    void StartProgram()
    {
        program_ = std::make_unique<ChildProcess>();
        ASSERT_TRUE(program_->Start(BuiltProgram("quorvandel"), {}, Environment(), Path())) << program_->Error().toStdString();
        const QString channel = Path(QStringLiteral("run/Quorvandel-%1-e2e.sock").arg(geteuid()));
        ASSERT_TRUE(WaitUntil(
            [&] {
                QLocalSocket probe;
                probe.connectToServer(channel);
                const bool open = probe.waitForConnected(100);
                probe.abort();
                return open;
            },
            15000))
            << program_->Output().toStdString();
    }

    // A second start hands the command over; the first carries it out and ends.
    void Command(const QStringList& args)
    {
        ChildProcess second;
        ASSERT_TRUE(second.Start(BuiltProgram("quorvandel"), args, Environment(), Path()));
        ASSERT_TRUE(second.WaitForEnd(20000));
        ASSERT_EQ(second.Process().exitCode(), 0) << second.Output().toStdString();
        ASSERT_TRUE(program_->WaitForEnd(60000)) << "the program did not end after the job";
        EXPECT_EQ(program_->Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program_->Process().exitCode(), 0) << program_->Output().toStdString();
    }

    // Today's history files, as one text.
    QString History() const
    {
        QString text;
        const QDir logs(home_ + "/Logs");
        for (const QString& name : logs.entryList({"*.txt"}, QDir::Files, QDir::Name))
            text += DecodeText(ReadFile(logs.filePath(name)), "CP1251");
        return text;
    }

    QString Store(const QString& folder) const { return QString::fromUtf8(ReadFile(Path(folder + "/onec-sim.data"))); }

    QString home_;
    std::unique_ptr<ChildProcess> program_;
};

} // namespace

TEST_F(ExchangeEndToEnd, ReceiveThenSendCarryTheDataBothWays)
{
    const int id = AddExchange();
    const QString idText = QString::number(id);
    PeerRuns("cb", "WriteTo=0A");

    StartProgram();
    Command({"/READ", idText, "/CLOSE"});
    EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << History().toStdString();
    EXPECT_GT(Stamp(id, "LastRecDate").Days(), 0.0) << "the age test ran and remembers the archive";
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол"))) << Store("0a").toStdString();
    const QString received = History();
    EXPECT_TRUE(received.contains(QStringLiteral("[Магазин] - Вход в процесс загрузки")));
    EXPECT_TRUE(received.contains(QStringLiteral("Запускаем 1С для автообмена [%1]...").arg(Path("0a"))));
    EXPECT_TRUE(received.contains(QStringLiteral("[Магазин] - Выход из процесса загрузки")));
    EXPECT_FALSE(received.contains("!!!")) << received.toStdString();

    StartProgram();
    Command({"/WRITE", idText, "/CLOSE"});
    EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0) << History().toStdString();
    EXPECT_TRUE(History().contains(QStringLiteral("[Магазин] - Файл скопирован.")));
    EXPECT_FALSE(History().contains("!!!")) << History().toStdString();
    const QString sent = Path("share/0A-CB.zip");
    ASSERT_TRUE(QFileInfo::exists(sent));

    REQUIRE_TOOL("unzip");
    EXPECT_EQ(TestArchiveWithTool("unzip", sent, Password), 0);
    REQUIRE_TOOL("7z");
    EXPECT_EQ(TestArchiveWithTool("7z", sent, Password), 0);

    PeerRuns("cb", "ReadFrom=0A");
    EXPECT_TRUE(Store("cb").contains(QStringLiteral("заказ=42"))) << Store("cb").toStdString();
}

// The same archive twice: the second receive is refused as old, says so in
// the history, leaves the stamps alone and the program still ends.
TEST_F(ExchangeEndToEnd, AnArchiveAlreadyLoadedIsRefused)
{
    const int id = AddExchange();
    const QString idText = QString::number(id);
    PeerRuns("cb", "WriteTo=0A");
    StartProgram();
    Command({"/READ", idText, "/CLOSE"});
    const TMoment firstRead = Stamp(id, "LastDoRead");
    ASSERT_GT(firstRead.Days(), 0.0) << History().toStdString();

    StartProgram();
    Command({"/READ", idText, "/CLOSE"});
    const QRegularExpression refused(
        QStringLiteral("!!!\\d\\d:\\d\\d:\\d\\d\\[Магазин\\] - Ошибка! Файл \"%1\" устарел!")
            .arg(QRegularExpression::escape(Path("0a/in/CB-0A.zip"))));
    EXPECT_TRUE(History().contains(refused)) << History().toStdString();
    EXPECT_EQ(Stamp(id, "LastDoRead"), firstRead);
}
