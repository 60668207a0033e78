#include "../StandInSession.h"
#include "TrayLockFixture.h"

#include "core/program/TAppCore.h"
#include "core/storage/ProgramSettings.h"
#include "ui/tray/TTrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace testsupport;

// The menu in its order, the tip and the icon.
TEST_F(TrayLockTest, TrayMenuInItsOrder)
{
    TMainForm& form = Open();
    QStringList captions;
    for (const QAction* action : form.Tray().Menu().actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions, QStringList({QStringLiteral("Загрузить все ИБ"), QStringLiteral("Выгрузить все ИБ"),
                                     QStringLiteral("Загрузить->Выгрузить все ИБ"), QStringLiteral("-"),
                                     QStringLiteral("Показать"), QStringLiteral("Закрыть")}));
    EXPECT_EQ(form.Tray().Icon().toolTip(), QStringLiteral("Кворвандел"));
    EXPECT_FALSE(form.Tray().Icon().icon().isNull());
    EXPECT_EQ(form.Tray().Icon().contextMenu(), &form.Tray().Menu());
}

// Without a tray, close and minimise leave the window minimised on the task
// bar, never hidden, also with BlockApp on (which locks it). As soon as a
// tray appears the icon is added, and the next close hides the window.
TEST_F(TrayLockTest, WithoutATrayTheWindowMinimisesUntilATrayAppears)
{
    core_->Settings().SetBlockApp(true);
    TMainForm& form = Open();
    AddTray(false);
    EXPECT_FALSE(form.TrayAvailable());
    EXPECT_FALSE(form.Tray().Icon().isVisible());

    form.close();
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(core_->Locked());
    EXPECT_FALSE(form.Tray().CloseAction().isEnabled());

    core_->SetLocked(false);
    form.ShowWindow();
    trayPresent_ = true;
    ASSERT_EVENTUALLY_WITHIN(form.Tray().IsShown(), 3 * TTrayIcon::WatchIntervalMs);
    EXPECT_TRUE(form.TrayAvailable());
    EXPECT_TRUE(form.Tray().Icon().isVisible());
    form.close();
    QApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
}

// A window hidden in a tray that then goes away comes back minimised, so it
// is never out of reach; deleting the icon does the same for the next close.
TEST_F(TrayLockTest, TheTrayGoingAwayBringsTheHiddenWindowBack)
{
    TMainForm& form = Open();
    AddTray(true);
    ASSERT_TRUE(form.Tray().IsShown());
    form.showMinimized();
    ASSERT_EVENTUALLY(!form.isVisible());

    trayPresent_ = false;
    ASSERT_EVENTUALLY_WITHIN(form.isVisible(), 3 * TTrayIcon::WatchIntervalMs);
    EXPECT_TRUE(form.isMinimized());
    EXPECT_FALSE(form.TrayAvailable());

    trayPresent_ = true;
    form.Tray().SetTrayIcon(TTrayOperation::Delete);
    form.ShowWindow();
    form.close();
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
}

// "Показать" is enabled only while the window is hidden; it shows the window.
TEST_F(TrayLockTest, ShowIsEnabledOnlyWhileTheWindowIsHidden)
{
    TMainForm& form = Open();
    AddTray(true);
    QMenu& menu = form.Tray().Menu();
    QAction& show = form.Tray().ShowAction();

    form.Tray().Callback(TTrayIcon::TrayIconId, traymouse::RightButtonUp);
    ASSERT_EVENTUALLY(menu.isVisible());
    EXPECT_FALSE(show.isEnabled());
    menu.hide();

    form.close();
    QApplication::processEvents();
    ASSERT_FALSE(form.isVisible());
    form.Tray().Callback(TTrayIcon::TrayIconId, traymouse::RightButtonUp);
    ASSERT_EVENTUALLY(menu.isVisible());
    EXPECT_TRUE(show.isEnabled());
    show.trigger();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
    menu.hide();
}

// The three "all" items hand the all-exchange runs to the program, as the
// window's buttons do; "Закрыть" closes through the session, which ends a
// local run.
TEST_F(TrayLockTest, TrayItemsGoThroughTheSession)
{
    TStandInSession session(*session_);
    form_ = std::make_unique<TMainForm>(session);
    form_->show();
    QSignalSpy closes(core_.get(), &TAppCore::CloseRequested);
    const QList<QAction*> actions = form_->Tray().Menu().actions();
    for (const int i : {0, 1, 2})
        actions[i]->trigger();
    using K = TSessionCommandKind;
    EXPECT_EQ(session.commands, (QList<TSessionCommand>{{.Kind = K::AllExchanges, .Mode = 0},
                                                        {.Kind = K::AllExchanges, .Mode = 1},
                                                        {.Kind = K::AllExchanges, .Mode = 2}}));
    form_.reset();

    form_ = std::make_unique<TMainForm>(*session_);
    form_->Tray().Menu().actions()[5]->trigger();
    ASSERT_EVENTUALLY(closes.count() == 1);
}
