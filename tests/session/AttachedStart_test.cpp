#include "AttachedServiceFixture.h"
#include "app/StartUp.h"
#include "platform/ProgramFolder.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/MainWindowStart.h"
#include "ui/main/TMainForm.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace testsupport;

namespace {

// An X server of the test's own, so that a start of the program has a
// display and opens its window.
class TPrivateDisplay {
public:
    bool Start()
    {
        if (!server_.Start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}))
            return false;
        // It names its display on standard output once it takes clients;
        // its warnings share the channel.
        return WaitUntil([&] {
            server_.Process().waitForReadyRead(100);
            return !Name().isEmpty();
        });
    }
    QString Name()
    {
        static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
        for (const QByteArray& line : server_.Output().split('\n'))
            if (number.match(QString::fromLatin1(line.trimmed())).hasMatch())
                return ":" + QString::fromLatin1(line.trimmed());
        return {};
    }
    // The environment of a start on this display, not the offscreen screen.
    QStringList Environment() { return {"DISPLAY=" + Name(), "QT_QPA_PLATFORM="}; }

private:
    ChildProcess server_;
};

// Variables of this process set (or, given none, removed) for the object's
// life, then put back as they were.
class TScopedEnvironment {
public:
    explicit TScopedEnvironment(const QList<QPair<QByteArray, std::optional<QByteArray>>>& values)
    {
        for (const auto& [name, value] : values) {
            saved_.append({name, qEnvironmentVariableIsSet(name.constData())
                                     ? std::optional<QByteArray>(qgetenv(name.constData()))
                                     : std::nullopt});
            Set(name, value);
        }
    }
    ~TScopedEnvironment()
    {
        for (const auto& [name, value] : saved_)
            Set(name, value);
    }

private:
    static void Set(const QByteArray& name, const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }

    QList<QPair<QByteArray, std::optional<QByteArray>>> saved_;
};

} // namespace

// A window start on the folder the service works opens the window attached
// to the service instead of saying "уже запущен"; the service notes who came
// and went, and the window's end by a stop signal leaves it working and
// keeps the window's placement in the user's own file.
TEST_F(AttachedServiceTest, AWindowStartOnTheServicesFolderAttachesToIt)
{
    REQUIRE_TOOL("Xvfb");
    StartService();
    TPrivateDisplay display;
    ASSERT_TRUE(display.Start());

    TRunningProgram window;
    const QStringList config{"XDG_CONFIG_HOME=" + Path("config")};
    ASSERT_TRUE(window.Start({}, Environment(display.Environment() + config), Path())) << window.Error().toStdString();
    // The start-up's probe came and went first.
    const auto heard = [&](const char* text) { return service_->Output().count(QString::fromUtf8(text)); };
    ASSERT_TRUE(WaitUntil([&] { return heard("Подключено окно (пользователь ") == 2; }))
        << service_->Output().toStdString() << window.Output().toStdString();
    EXPECT_TRUE(window.Runs());
    EXPECT_FALSE(window.Output().contains("уже запущен")) << window.Output().toStdString();

    window.Signal(SIGTERM);
    EXPECT_EQ(window.Ends(), 0) << window.Output().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("config/Quorvandel/AttachedWindow.ini")));
    ASSERT_TRUE(WaitUntil([&] { return heard("Окно отключилось (пользователь ") == 2; }))
        << service_->Output().toStdString();
    EXPECT_TRUE(service_->Runs());
    TAttachedSession session(Channel());
    EXPECT_EQ(session.Attach(), QString());
    StopService();
}

// A second window start in the session of a desktop instance with a window
// brings that window up and ends at once with 0.
TEST_F(AttachedServiceTest, ASecondWindowStartOfTheSessionAsksTheFirstForItsWindow)
{
    REQUIRE_TOOL("Xvfb");
    TPrivateDisplay display;
    ASSERT_TRUE(display.Start());
    TRunningProgram first;
    ASSERT_TRUE(first.Start({}, Environment(display.Environment()), Path())) << first.Error().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return ChannelAnswers(CommandChannelPath(Path("run"), "test")); }))
        << first.Output().toStdString();

    const TProgramRun second = RunProgram({}, Environment(display.Environment()), Path(), 20000);
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_FALSE(second.output.contains("уже запущен")) << second.output.toStdString();
    EXPECT_TRUE(first.Runs());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Ends(), 0) << first.Output().toStdString();
}

// A window start with no QUORVANDEL_HOME and no command, whose own folder
// (beside the executable, here the tests') holds no bases.db, finds the
// service through the unit systemd would run and its folder's lock, and the
// window opens attached to it: its title says so and its history shows the
// service's lines.
TEST_F(AttachedServiceTest, AStartWithoutAFolderOfItsOwnAttachesToTheInstalledService)
{
    WriteFile(Path("systemd/quorvandel.service"), "[Service]\nExecStart=" + BuiltProgram("quorvandel").toUtf8()
                                                     + "\nEnvironment=QUORVANDEL_HOME=" + home_.toUtf8() + "\n");
    StartService();

    std::optional<TStartUp> start;
    bool instance = true;
    {
        // What a desktop session gives the start; the window itself is drawn
        // offscreen, in this process.
        const TScopedEnvironment desktop({{"QUORVANDEL_HOME", std::nullopt},
                                          {"QUORVANDEL_SYSTEMD_DIR", QFile::encodeName(Path("systemd"))},
                                          {"DISPLAY", ":0"},
                                          {"WAYLAND_DISPLAY", std::nullopt},
                                          {"QT_QPA_PLATFORM", std::nullopt}});
        ASSERT_FALSE(QFileInfo::exists(FindProgramFolder() + "/bases.db")) << FindProgramFolder().toStdString();
        start.emplace(TRunMode::Desktop, QStringList{}, [](const QString& text) { ADD_FAILURE() << text.toStdString(); });
        instance = start->BecomeTheInstance();
    }
    ASSERT_FALSE(instance) << "the start worked a folder of its own";
    EXPECT_EQ(start->AttachChannel(), Channel());

    TAttachedSession session(start->AttachChannel());
    ASSERT_EQ(session.Attach(), QString());
    const std::unique_ptr<TMainForm> window = OpenMainWindow(session, {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->windowTitle().contains("подключено к службе")) << window->windowTitle().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !window->HistoryPane().Lines().filter(QStringLiteral("[Кворвандел] - Подключено окно (пользователь ")).isEmpty();
    }, 10000)) << window->HistoryPane().Lines().join('\n').toStdString();
    EXPECT_TRUE(service_->Says("Подключено окно (пользователь ")) << service_->Output().toStdString();
    StopService();
}
