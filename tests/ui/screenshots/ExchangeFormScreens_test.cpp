/*
 * Renders the exchange settings dialog and two smaller dialogs to named screenshots, checking
 * little beyond a picture having been saved. The fixture builds a core and a local session over a
 * sandboxed program folder. The larger test stores a filled-in exchange there, opens it by id and
 * walks the tabs from a timer callback while the dialog is open. Tab widgets are found by object
 * name and pages by index, so renaming or reordering them in the form breaks the walk or changes
 * what a picture shows under its name.
 */
#include "ScopedProgramFolder.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/ScheduleEntry.h"
#include "ui/dialogs/TItemEditForm.h"
#include "ui/exchange/TExchangeForm.h"
#include "ui/schedule/TTimeBorderForm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

using namespace testsupport;

namespace {

class ExchangeFormScreens : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        QDir().mkpath(Path(QStringLiteral("home")));
        folder_.emplace(Path(QStringLiteral("home")));
        core_ = std::make_unique<TAppCore>();
        session_ = std::make_unique<TLocalSession>(*core_);
        core_->Settings().SetAutoOff(true);
        core_->Create();
    }

    // The session was built on the core, so it goes first, and the folder goes last so that it
    // outlasts the core. The explicit resets matter: the members are declared in another order,
    // and left to their destructors folder_ would be destroyed first.
    void TearDown() override
    {
        session_.reset();
        core_.reset();
        folder_.reset();
    }

    // An exchange as an administrator fills it in: mail in, FTP out, a schedule.
    int StoredExchange()
    {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = QStringLiteral("Склад Опт");
        s.OneSPath = QStringLiteral("/srv/1c/Склад");
        s.OneSLogin = QStringLiteral("Администратор");
        s.BaseCode = QStringLiteral("ЦБ");
        s.RecPOP = QStringLiteral("pop.example.ru");
        s.RecLogin = QStringLiteral("sklad@example.ru");
        s.RecHeader = QStringLiteral("ЦБ1");
        s.RecDir = QStringLiteral("/srv/1c/Склад/PC");
        s.SendMailFTP = kTransportFtp;
        s.SendFTPHost = QStringLiteral("ftp.example.ru");
        s.SendFTPFile = QStringLiteral("/raspred/ЦБ0.zip");
        s.SendFTPProxyType = 1;
        s.SendFTPProxyHost = QStringLiteral("proxy.example.ru");
        s.AutoExchange = 1;
        s.AutoConn = true;
        const int id = InsertExchange(core_->Database(), s);
        // The two entries differ only in Day, and both point at the exchange through Base_id,
        // which is why the exchange is inserted first. Their Time of 09:00 lies inside the 08:00
        // to 20:00 border.
        for (int day : {8, 7}) {
            ScheduleEntry e;
            e.Base_id = id;
            e.Day = day;
            e.Time = TMoment::FromTime(QTime(9, 0));
            e.Type = 2;
            e.Interval = 30;
            e.TimeBorder = QStringLiteral("y");
            e.TimeBorderFrom = TMoment::FromTime(QTime(8, 0));
            e.TimeBorderTo = TMoment::FromTime(QTime(20, 0));
            e.DaysBorder = QStringLiteral("d1d2d3d4d5");
            e.MergeRC = QStringLiteral("n");
            e.PrecTime = QStringLiteral("n");
            InsertScheduleEntry(core_->Database(), e);
        }
        return id;
    }

    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TLocalSession> session_;
    std::optional<TScopedProgramFolder> folder_;
};

// Keeps events flowing, about 10 ms at most per pass, until the form reports no work or 20 seconds
// are up. It returns the same way in both cases, so reaching the limit does not fail the test.
void WaitForWorkers(TExchangeForm& form)
{
    QElapsedTimer timer;
    timer.start();
    while (form.Working() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Every page and sub-page as the user sees it, named by its place.
void ShootEveryPage(TExchangeForm& form)
{
    WaitForWorkers(form);
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    // A fatal assertion returns from this function only; the calling lambda still reaches done(),
    // so the dialog closes.
    ASSERT_NE(pages, nullptr);
    const auto shoot = [&form](const QString& name) { EXPECT_TRUE(SaveScreenshot(form, QStringLiteral("exchange-") + name)); };
    const auto sub = [&form](const char* name) { return form.findChild<QTabWidget*>(QString::fromLatin1(name)); };
    pages->setCurrentIndex(0);
    shoot(QStringLiteral("1c"));
    pages->setCurrentIndex(1);
    shoot(QStringLiteral("connection"));
    // With page 2, s 0 and t 1 the names become exchange-rec-ftp and exchange-rec-ftp-proxy. The
    // receiving page gives seven pictures and the sending page six, since only receiving mail has
    // a search tab here; with the five taken outside this loop that makes 18.
    for (const auto& [page, side, mail, ftp] :
         {std::tuple{2, "rec", "PageControl2", "RecFTPPageControl"}, std::tuple{3, "send", "PageControl3", "SendFTPPageControl"}}) {
        pages->setCurrentIndex(page);
        QTabWidget* sides = sub(page == 2 ? "PageControl5" : "PageControl6");
        const QString prefix = QString::fromLatin1(side);
        for (int s = 0; s < 3; ++s) {
            sides->setCurrentIndex(s);
            if (s != 0) {
                shoot(prefix + (s == 1 ? QStringLiteral("-service") : QStringLiteral("-events")));
                continue;
            }
            QTabWidget* transports = sub(mail);
            for (int t = 0; t < 3; ++t) {
                transports->setCurrentIndex(t);
                const QString name = prefix + QStringLiteral("-") +
                                     (t == 0 ? QStringLiteral("mail") : t == 1 ? QStringLiteral("ftp") : QStringLiteral("local"));
                if (t == 0 && page == 2) {
                    QTabWidget* search = sub("PageControl7");
                    search->setCurrentIndex(0);
                    shoot(name);
                    search->setCurrentIndex(1);
                    shoot(name + QStringLiteral("-search"));
                } else if (t == 1) {
                    sub(ftp)->setCurrentIndex(0);
                    shoot(name);
                    sub(ftp)->setCurrentIndex(1);
                    shoot(name + QStringLiteral("-proxy"));
                } else {
                    shoot(name);
                }
            }
        }
    }
    pages->setCurrentIndex(4);
    shoot(QStringLiteral("schedule"));
    pages->setCurrentIndex(5);
    sub("PageControl4")->setCurrentIndex(0);
    shoot(QStringLiteral("inject"));
    sub("PageControl4")->setCurrentIndex(1);
    shoot(QStringLiteral("extract"));
}

} // namespace

TEST_F(ExchangeFormScreens, EveryPageOfAStoredExchange)
{
    const int id = StoredExchange();
    TExchangeForm form(*session_);
    // Queued before EditExchange because the walk needs an event loop running inside that call;
    // done() then ends the dialog and lets the test return.
    QTimer::singleShot(0, &form, [&form] {
        ShootEveryPage(form);
        form.done(QDialog::Rejected);
    });
    form.EditExchange(id);
}

TEST_F(ExchangeFormScreens, TheSmallDialogs)
{
    TTimeBorderForm borders;
    TTimeWindow window;
    window.TimeBorder = true;
    window.DaysBorder = QStringLiteral("d1d2d3d4d5");
    borders.Fill(window);
    EXPECT_TRUE(SaveScreenshot(borders, QStringLiteral("exchange-time-borders")));
    TItemEditForm mapping;
    // The second of the three address places is left blank, so the picture also covers a code
    // without an address.
    mapping.Fill(TCodeMappingMode::Email, QStringLiteral("ЦБ, Ф1, Ф2"), QStringLiteral("cb@example.ru, , f2@example.ru"));
    EXPECT_TRUE(SaveScreenshot(mapping, QStringLiteral("exchange-code-mapping")));
}
