#include "AttachedServiceFixture.h"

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

} // namespace

// A window start on the folder the service works opens the window attached
// to the service instead of saying "уже запущен"; the service notes who came
// and went, and the window's end leaves it working.
TEST_F(AttachedServiceTest, AWindowStartOnTheServicesFolderAttachesToIt)
{
    REQUIRE_TOOL("Xvfb");
    StartService();
    TPrivateDisplay display;
    ASSERT_TRUE(display.Start());

    TRunningProgram window;
    ASSERT_TRUE(window.Start({}, Environment(display.Environment()), Path())) << window.Error().toStdString();
    ASSERT_TRUE(service_->Says("Подключено окно (пользователь ")) << window.Output().toStdString();
    EXPECT_TRUE(window.Runs());
    EXPECT_FALSE(window.Output().contains("уже запущен")) << window.Output().toStdString();

    window.Signal(SIGTERM);
    window.Ends();
    ASSERT_TRUE(service_->Says("Окно отключилось (пользователь ")) << service_->Output().toStdString();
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
