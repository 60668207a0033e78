#include "MainWindowFixture.h"

#include "core/program/TAppCore.h"
#include "core/storage/ProgramSettings.h"
#include "ui/main/MainWindowStart.h"

#include <QSignalSpy>
#include <QTest>

using namespace testsupport;

// Closing or minimising never ends the program; with BlockApp on it locks.
// While the desktop has no tray the window is minimised instead of hidden,
// so that it can always be brought back.
TEST_F(MainWindowTest, CloseAndMinimiseHideOrMinimiseAndLockWithBlockApp)
{
    const struct {
        bool tray;
        bool blockApp;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tray " << c.tray << ", BlockApp " << c.blockApp);
        core_->SetLocked(false);
        core_->Settings().SetBlockApp(c.blockApp);
        TMainForm& form = Open();
        form.SetTrayAvailable(c.tray);
        QSignalSpy locks(&form, &TMainForm::LockEngaged);
        QSignalSpy closes(core_.get(), &TAppCore::CloseRequested);

        form.close();
        QApplication::processEvents();
        EXPECT_EQ(form.isVisible(), !c.tray);
        EXPECT_EQ(form.isMinimized(), !c.tray);
        EXPECT_EQ(core_->Locked(), c.blockApp);
        EXPECT_EQ(locks.count(), c.blockApp ? 1 : 0);
        EXPECT_EQ(closes.count(), 0);

        core_->SetLocked(false);
        form.ShowWindow();
        QApplication::processEvents();
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.isMinimized());
        form.showMinimized();
        ASSERT_EVENTUALLY(form.isVisible() == !c.tray);
        EXPECT_EQ(core_->Locked(), c.blockApp);
    }
}

TEST_F(MainWindowTest, ExitEndsTheRun)
{
    Open();
    QSignalSpy closes(core_.get(), &TAppCore::CloseRequested);
    Click(QStringLiteral("ExitBtn"));
    ASSERT_EVENTUALLY(closes.count() == 1);
}

// A hidden start (asked by the switch "HIDE", or the lock) shows no window;
// while there is no tray the window waits minimised on the task bar.
TEST_F(MainWindowTest, AHiddenOrLockedStartKeepsTheWindowOutOfTheWay)
{
    const struct {
        bool askedHidden;
        bool locked;
        bool shownNormally;
    } cases[] = {
        {false, false, true},
        {true, false, false},
        {false, true, false},
        {true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.askedHidden ? "hidden" : "shown") + (c.locked ? " locked" : ""));
        core_->SetLocked(c.locked);
        const std::unique_ptr<TMainForm> window = OpenMainWindow(*session_, c.askedHidden);
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->isMinimized(), !c.shownNormally);
    }
}
