/*
 * Fills a temporary database with sample records, opens the archive task and group action dialogs
 * on them and saves pictures of their pages. Each Edit call keeps the test waiting until its
 * dialog closes, so the picture taking is queued on a zero timer beforehand; it runs inside the
 * dialog's event loop and ends with reject(). The tests check that the pictures were saved, not
 * how they look.
 */
#include "ScopedProgramFolder.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "ui/archive/TArcItemForm.h"
#include "ui/groups/TGDForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

using namespace testsupport;

namespace {

// Holds a core and session without a main window. The folder is set first and released last, so it
// outlives the core that works in it.
class ArcGdScreens : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        QDir().mkpath(Path(QStringLiteral("home")));
        folder_.emplace(Path(QStringLiteral("home")));
        core_ = std::make_unique<TAppCore>();
        session_ = std::make_unique<TLocalSession>(*core_);
        // Set before Create(), so the core already has AutoOff when it starts up; the sample
        // records below are set to run automatically.
        core_->Settings().SetAutoOff(true);
        core_->Create();
    }

    void TearDown() override
    {
        session_.reset();
        core_.reset();
        folder_.reset();
    }

    std::optional<TScopedProgramFolder> folder_;
    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalSession> session_;
};

// Handling one event may post others, such as layout and then paint, so several passes are made
// before a picture is taken. The fixed count keeps a dialog that posts events endlessly from
// hanging the test.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Every page and inner page of the archive task dialog.
TEST_F(ArcGdScreens, ArchiveTaskDialog)
{
    ArchiveTask t;
    t.Name = QStringLiteral("Склад ежедневно");
    t.OneSPath = QStringLiteral("/srv/1c/Склад");
    t.ArcLogin = QStringLiteral("Администратор");
    t.StoreType = QStringLiteral("f");
    t.ArcPath = QStringLiteral("/srv/arc");
    t.FTPHost = QStringLiteral("ftp.example.ru");
    t.FTPPort = 21;
    t.FTPMode = QStringLiteral("p");
    t.FTPFile = QStringLiteral("/arc/");
    t.FTPProxyType = 1;
    t.FTPProxyHost = QStringLiteral("proxy.example.ru");
    t.FTPProxyPort = 8080;
    t.ArcAuto = QStringLiteral("a");
    t.AutoType = QStringLiteral("d");
    t.AutoDay = 7;
    t.AutoMonthDay = 1;
    t.TryCount = 3;
    t.AutoCloseOther = true;
    t.AutoClosePause = 120;
    t.Event = BuildOptionList({{"BeforeEvent", "1"}, {"BeforeEventEdit", "/usr/local/bin/before-arc"},
                               {"BeforeEventWait", "1"}});
    const int id = InsertArchiveTask(core_->Database(), t);
    TArcItemForm form(*session_);
    int shots = 0;
    QTimer::singleShot(0, &form, [&] {
        QElapsedTimer timer;
        timer.start();
        // Lets the dialog finish its work before the first picture, for 20 seconds at most, while
        // events keep being handled.
        while (form.Working() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        auto* store = form.findChild<QTabWidget*>(QStringLiteral("StorePC"));
        auto* ftp = form.findChild<QTabWidget*>(QStringLiteral("FTPPC"));
        // Indexed by page number, so there must be a name for each page of the dialog, in tab
        // order.
        const QStringList names = {"ArcItem_1C", "ArcItem_Storage", "ArcItem_Events", "ArcItem_Schedule"};
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            Settle();
            shots += SaveScreenshot(form, names[i]);
        }
        // The FTP pages lie inside the second storage page, so both outer tabs are put in place
        // before the inner ones are walked through.
        pages->setCurrentIndex(1);
        store->setCurrentIndex(1);
        for (int i = 0; i < ftp->count(); ++i) {
            ftp->setCurrentIndex(i);
            Settle();
            shots += SaveScreenshot(form, i ? "ArcItem_StorageFtpProxy" : "ArcItem_StorageFtp");
        }
        form.reject();
    });
    form.EditArchiveTask(id);
    // Four outer pages and two inner FTP pages; each saved picture adds one.
    EXPECT_EQ(shots, 6);
}

TEST_F(ArcGdScreens, GroupActionEditor)
{
    ExchangeSettings s = NewExchangeSettings();
    s.Name = QStringLiteral("Склад Опт");
    const int stock = InsertExchange(core_->Database(), s);
    s.Name = QStringLiteral("Бухгалтерия");
    const int books = InsertExchange(core_->Database(), s);
    GroupAction g;
    g.name = QStringLiteral("Вечерний обмен");
    g.Auto = true;
    g.type = 7;
    g.time = TMoment::FromTime(QTime(19, 30));
    g.Interval = 10;
    g.Period1 = 60;
    g.Period2 = 30;
    const int id = InsertGroupAction(core_->Database(), g);
    // Two conditions and two actions with differing types. The id 9999 doesn't come from an
    // inserted exchange, so the editor is also drawn with an item whose exchange can't be found.
    for (const auto& [base, itemType, type] : {std::tuple{stock, false, 0}, std::tuple{books, false, 1},
                                               std::tuple{stock, true, 2}, std::tuple{9999, true, 1}}) {
        GroupActionItem item;
        item.gd_id = id;
        item.base_id = base;
        item.ItemType = itemType;
        item.Type = type;
        InsertGroupActionItem(core_->Database(), item);
    }
    TGDForm form(*session_);
    // Stays false if the timer never fires or the picture can't be saved.
    bool shot = false;
    QTimer::singleShot(0, &form, [&] {
        Settle();
        shot = SaveScreenshot(form, "GroupActionEditor");
        form.reject();
    });
    form.EditGroupAction(id);
    EXPECT_TRUE(shot);
}
