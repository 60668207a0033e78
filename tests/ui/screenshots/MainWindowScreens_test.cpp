/*
 * Photographs the main window in its different states: tab by tab, attached to a service and cut
 * off from it, locked behind its cover, and with the help viewer. Every test starts from a new
 * core whose database the fixture has already filled, so the data is there before a window is
 * constructed. History is different: where a test wants it, it is written after construction and
 * flushed into the pane before the first shot. Tabs are picked by index and paired with picture
 * names by position, so both orders have to change together.
 */
#include "../StandInSession.h"
#include "ScopedProgramFolder.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include "core/engine/history/History.h"
#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/ProgramSettings.h"
#include "ui/dialogs/TAuthForm.h"
#include "ui/help/THelpForm.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/TMainForm.h"
#include "ui/main/TSettingsPage.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace testsupport;

namespace {

class MainWindowScreens : public SandboxTest {
protected:
    // Create() comes before Fill(), which writes straight to the core's database.
    void SetUp() override
    {
        SandboxTest::SetUp();
        QDir().mkpath(Path(QStringLiteral("home")));
        folder_.emplace(Path(QStringLiteral("home")));
        core_ = std::make_unique<TAppCore>();
        session_ = std::make_unique<TLocalSession>(*core_);
        core_->Create();
        core_->ReadSettings();
        Fill();
    }

    // Released in the reverse of the building order: the session was built on the core, and the
    // core was built while the program folder was in place.
    void TearDown() override
    {
        session_.reset();
        core_.reset();
        folder_.reset();
    }

    // A plausible installation: a few exchanges, tasks and group actions, a
    // job running, and some history.
    void Fill()
    {
        TSettingsDatabase& db = core_->Database();
        const QStringList names = {QStringLiteral("Касса №1"), QStringLiteral("Склад Опт"),
                                   QStringLiteral("Магазин на Ленина"), QStringLiteral("Бухгалтерия")};
        int stamp = 0;
        for (const QString& name : names) {
            ExchangeSettings s = NewExchangeSettings();
            s.Name = name;
            s.OneSPath = QStringLiteral("/srv/1c/") + name;
            const int id = InsertExchange(db, s);
            // The post-increment gives the four exchanges stamps one second apart, 09:00:05 to
            // 09:00:08, so their rows can be told apart.
            WriteExchangeStamp(db, id, QStringLiteral("LastDoRead"),
                               TMoment::FromDateTime(QDateTime(QDate(2026, 12, 19), QTime(9, 0, 5 + stamp++))));
            exchanges_ << id;
        }
        ArchiveTask t;
        t.Name = QStringLiteral("Ночной архив склада");
        t.OneSPath = QStringLiteral("/srv/1c/Склад Опт");
        t.StoreType = QStringLiteral("l");
        t.ArcAuto = QStringLiteral("a");
        InsertArchiveTask(db, t);
        GroupAction g;
        g.name = QStringLiteral("Утренний обмен с филиалами");
        InsertGroupAction(db, g);
        // Index 1 is "Склад Опт", the second name in the loop above, so the running job and the
        // first two history lines speak of the same exchange.
        core_->RunLists().TryRegister(TRunKind::Rec, exchanges_[1], false);
    }

    // The pane shows the lines that come while it exists.
    void WriteHistory()
    {
        THistory& history = core_->History();
        history.ShowJobLine(QStringLiteral("09:00:05 [Склад Опт] - Вход в процесс загрузки"), false, {}, {});
        history.ShowJobLine(QStringLiteral("09:00:06 [Склад Опт] - Получено письмо с архивом обмена"), false, {}, {});
        history.ShowJobLine(QStringLiteral("09:00:09 [Касса №1] - Ошибка! Не удалось соединиться с сервером POP3"),
                            true, {}, {});
    }

    std::optional<TScopedProgramFolder> folder_;
    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalSession> session_;
    QList<int> exchanges_;
};

} // namespace

TEST_F(MainWindowScreens, EveryPageOfTheMainWindow)
{
    TMainForm form(*session_);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    WriteHistory();
    form.HistoryPane().Flush();
    form.UpdateStatus();
    const char* pages[] = {"main-actions", "main-group-actions", "main-archive", "main-settings", "main-about"};
    for (int i = 0; i < 5; ++i) {
        form.Tabs().setCurrentIndex(i);
        EXPECT_TRUE(SaveScreenshot(form, QString::fromLatin1(pages[i])));
    }
    // The settings tab has to be brought back to the front, as the loop above leaves the window on
    // the last tab.
    form.Tabs().setCurrentIndex(3);
    const char* settingsPages[] = {"main-settings-general", "main-settings-debug", "main-settings-alerts",
                                   "main-settings-wine"};
    for (int i = 0; i < 4; ++i) {
        form.SettingsPage().Tabs().setCurrentIndex(i);
        EXPECT_TRUE(SaveScreenshot(form, QString::fromLatin1(settingsPages[i])));
    }
}

// A window attached to the service, and the same while the service is away
// (its lists greyed, a refused command in the status bar).
TEST_F(MainWindowScreens, TheAttachedWindow)
{
    // Wraps the real session and is declared before the form, so it is still there when the form
    // is destroyed.
    TStandInSession session(*session_, TSessionLink::Attached);
    TMainForm form(session);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    WriteHistory();
    form.HistoryPane().Flush();
    EXPECT_TRUE(SaveScreenshot(form, QStringLiteral("main-attached")));
    form.Tabs().setCurrentIndex(3);
    EXPECT_TRUE(SaveScreenshot(form, QStringLiteral("main-attached-settings")));
    // Typing while another window's change arrives: that one shows, the
    // typed text stays until it has gone to the service.
    auto* path = form.findChild<QLineEdit*>(QStringLiteral("PathTo1CE"));
    ASSERT_NE(path, nullptr);
    QTest::keyClicks(path, QStringLiteral("/opt/1cv7/1cv7.e"));
    // The change goes through the wrapped session, not the one the window holds, so it stands for
    // somebody else's change. The typed text has not been confirmed with Enter and must survive
    // the refresh.
    session_->ChangeSettings([](TProgramSettings& s) { s.SetMinimizeConf(true); }, {});
    EXPECT_EQ(path->text(), QStringLiteral("/opt/1cv7/1cv7.e"));
    EXPECT_TRUE(SaveScreenshot(form, QStringLiteral("main-attached-settings-typing")));
    form.Tabs().setCurrentIndex(0);
    session.SetLink(TSessionLink::Lost);
    EXPECT_TRUE(SaveScreenshot(form, QStringLiteral("main-attached-lost")));
}

// A locked window shows its cover, never its lists.
TEST_F(MainWindowScreens, TheLockedWindow)
{
    core_->SetLocked(true);
    TMainForm form(*session_);
    // Taken while the password prompt waits (it has a screenshot of its own), then cancelled.
    bool saved = false;
    // Polling is started ahead of show() because the prompt may hold control until it is
    // dismissed. The callback refers to saved and form on the stack, and the timer, declared after
    // them, is destroyed first.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (saved || !form.AuthForm().isVisible())
            return;
        EXPECT_TRUE(form.Covered());
        // The prompt is rejected whether or not the picture was saved, so a failed save does not
        // keep it open; saved then stays false and the wait below reports it.
        saved = SaveScreenshot(form, QStringLiteral("main-locked"));
        form.AuthForm().reject();
    });
    poll.start();
    form.show();
    ASSERT_EVENTUALLY(saved);
    core_->SetLocked(false);
}

TEST_F(MainWindowScreens, TheHelpViewer)
{
    const QString help = Path(QStringLiteral("home/Help"));
    QDir().mkpath(help);
    QFile page(help + QStringLiteral("/index.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(QStringLiteral("<h1>Кворвандел</h1><p>Программа обменивается данными между узлами "
                              "распределённых информационных баз.</p>")
                   .toUtf8());
    // Closing flushes the buffered page to disk before the viewer is asked to load it.
    page.close();
    TMainForm form(*session_);
    form.ShowHelpPage(QStringLiteral("index.html"));
    EXPECT_TRUE(SaveScreenshot(form.HelpForm(), QStringLiteral("help-viewer")));
}
