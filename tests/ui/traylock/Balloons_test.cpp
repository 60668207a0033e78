#include "NotificationService.h"
#include "TrayLockFixture.h"

#include "ui/tray/TDesktopNotifications.h"
#include "ui/tray/TTrayIcon.h"
#include "ui/tray/TTrayNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using namespace testsupport;

namespace {

// A session bus of the test's own, with a notification service on it, and
// the connection the program's notifier uses, distinct from the service's.
class BalloonTest : public TrayLockTest {
protected:
    void SetUp() override
    {
        TrayLockTest::SetUp();
        REQUIRE_TOOL(QStringLiteral("dbus-daemon"));
        const QString address = QStringLiteral("unix:path=") + Path(QStringLiteral("bus"));
        ASSERT_TRUE(bus_.Start(QStringLiteral("dbus-daemon"),
                               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                QStringLiteral("--address=") + address, QStringLiteral("--print-address=1")}))
            << bus_.Error().toStdString();
        ASSERT_EVENTUALLY_WITHIN(bus_.Output().contains('\n'), 10000);
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("traylock-service"));
        ASSERT_TRUE(service.isConnected()) << service.lastError().message().toStdString();
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service_,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        programBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("traylock-program")));
        ASSERT_TRUE(programBus_->isConnected());
    }

    void TearDown() override
    {
        programBus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("traylock-program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("traylock-service"));
        bus_.Stop();
        TrayLockTest::TearDown();
    }

    ChildProcess bus_;
    NotificationService service_;
    std::unique_ptr<QDBusConnection> programBus_;
};

const QString kSuccess = QStringLiteral("20.12.2026 09:00:05\r\nЗагрузка ИБ \"Склад <Опт> & Ко\" выполнена!");

} // namespace

// With no tray the balloon goes to the desktop's notification service:
// title, body with a plain line break and no markup, the time-out in
// milliseconds. While the icon is in a tray the balloon goes there and the
// service gets nothing; once the tray is gone the service gets them again.
TEST_F(BalloonTest, BalloonsGoToTheTrayOrElseToTheNotificationService)
{
    TMainForm& form = Open();
    AddTray(false);
    TTrayNotifier notifier(form.Tray(), *programBus_);

    notifier.ShowBalloon(kSuccess, QStringLiteral("Кворвандел"), 60, TBalloonKind::Information);
    ASSERT_EVENTUALLY(service_.calls.size() == 1);
    const NotificationService::Call& call = service_.calls[0];
    EXPECT_EQ(call.appName, QStringLiteral("Кворвандел"));
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.summary, QStringLiteral("Кворвандел"));
    EXPECT_EQ(call.body,
              QStringLiteral("20.12.2026 09:00:05\nЗагрузка ИБ \"Склад &lt;Опт&gt; &amp; Ко\" выполнена!"));
    EXPECT_EQ(call.expireTimeout, 60000);
    EXPECT_TRUE(call.actions.isEmpty());
    EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), 1);

    trayPresent_ = true;
    ASSERT_EVENTUALLY_WITHIN(form.Tray().IsShown(), 3 * TTrayIcon::WatchIntervalMs);
    notifier.ShowBalloon(QStringLiteral("в трей"), QStringLiteral("Кворвандел"), 60, TBalloonKind::Information);
    form.Tray().SetTrayIcon(TTrayOperation::Delete);
    notifier.ShowBalloon(QStringLiteral("снова службе"), QStringLiteral("Кворвандел"), 5, TBalloonKind::Error);
    // Calls of one connection arrive in order: the second one seen is the third sent.
    ASSERT_EVENTUALLY(service_.calls.size() == 2);
    EXPECT_EQ(service_.calls[1].body, QStringLiteral("снова службе"));
    EXPECT_EQ(service_.calls[1].expireTimeout, 5000);
    EXPECT_EQ(service_.calls[1].hints.value(QStringLiteral("urgency")).toInt(), 2);
    QTest::qWait(200);
    EXPECT_EQ(service_.calls.size(), 2);
}

// The window gone, its balloons still reach the service.
TEST_F(BalloonTest, BalloonsAfterTheWindowWentReachTheService)
{
    Open();
    AddTray(true);
    TTrayNotifier notifier(form_->Tray(), *programBus_);
    form_.reset();
    notifier.ShowBalloon(kSuccess, QStringLiteral("Кворвандел"), 60, TBalloonKind::Information);
    ASSERT_EVENTUALLY(service_.calls.size() == 1);
}
