#include "AttachedServiceFixture.h"
#include "ui/exchange/TExchangeForm.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/TMainForm.h"
#include "ui/main/TRecordListView.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace testsupport;

// The real main window over a session attached to the real service: its
// list is the service's, its "Выгрузка" runs the send in the service (whose
// process starts the "1C"; the window's starts none), the list shows the
// send while the service runs it, and the history pane the service's lines.
TEST_F(AttachedServiceTest, TheWindowsSendRunsInTheServiceAndItsListShowsIt)
{
    AddExchange("Касса");
    StartService();
    TAttachedSession session(Channel());
    ASSERT_EQ(session.Attach(), QString());
    TMainForm form(session);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    TRecordListView& list = form.ExchangeList();
    ASSERT_EQ(list.RowCount(), 2);
    int row = 0;
    while (list.RowId(row) != exchangeId_)
        ++row;
    list.SelectRow(row);
    auto* send = form.findChild<QPushButton*>(QStringLiteral("WriteBtn"));
    ASSERT_NE(send, nullptr);
    QTest::mouseClick(send, Qt::LeftButton);

    EXPECT_TRUE(QTest::qWaitFor([&] { return list.Text(row, 0) == QStringLiteral("Выгрузка"); }, 10000));
    EXPECT_TRUE(service_->Says("[Склад] - Вход в процесс выгрузки")) << service_->Output().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !form.HistoryPane().Lines().filter(QStringLiteral("[Склад] - Вход в процесс выгрузки")).isEmpty();
    }, 10000)) << form.HistoryPane().Lines().join('\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.Text(row, 0).isEmpty(); }, 20000));
    const QList<QByteArray> parents = ReadFile(Path("1c-parents")).trimmed().split('\n');
    ASSERT_EQ(parents.size(), 1);
    EXPECT_NE(parents.front().toLongLong(), qint64(::getpid())) << "the window started no Configurator";

    StopService();
}

// Through a socket forwarded from another machine (here a link to the
// service's socket in a folder of its own, and a machine id that is not the
// service's) the service's bases.db is not the window's: the window lists and
// edits the records through the service, and the service runs the edited
// exchange with its new values.
TEST_F(AttachedServiceTest, AWindowOfAnotherMachineEditsAnExchangeThatTheServiceRunsWithTheNewValues)
{
    StartService({"QUORVANDEL_MACHINE_ID=0123456789abcdef0123456789abcdef"});
    QDir().mkpath(Path("forwarded"));
    const QString forwarded = Path("forwarded/quorvandel.sock");
    ASSERT_TRUE(QFile::link(Channel(), forwarded));
    TAttachedSession session(forwarded);
    TSessionRecorder heard(session);
    ASSERT_EQ(session.Attach(), QString());
    EXPECT_FALSE(session.DatabaseReachable());
    TMainForm form(session);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TRecordListView& list = form.ExchangeList();
    ASSERT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.Text(0, 1), QStringLiteral("Склад"));

    TExchangeForm dialog(session, &form);
    QTimer::singleShot(0, &dialog, [&dialog] {
        // Its look-ups run on a worker first; Ok waits for them.
        if (!QTest::qWaitFor([&] { return dialog.isVisible() && !dialog.Working(); }, 20000))
            ADD_FAILURE() << "the dialog did not come up idle";
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("NameEdit"));
        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("OkBtn"));
        if (!name || !ok) {
            ADD_FAILURE() << "no name field or Ok";
            dialog.reject();
            return;
        }
        name->setText(QStringLiteral("Склад Опт"));
        QTest::mouseClick(ok, Qt::LeftButton);
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            dialog.reject();
        }
    });
    ASSERT_TRUE(dialog.EditExchange(exchangeId_));
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.records.contains(TRecordKind::Exchanges); }, 10000));
    ASSERT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.Text(0, 1), QStringLiteral("Склад Опт"));
    EXPECT_FALSE(heard.Heard("ssh -X")) << heard.lines.Dump();

    list.SelectRow(0);
    auto* send = form.findChild<QPushButton*>(QStringLiteral("WriteBtn"));
    ASSERT_NE(send, nullptr);
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.Text(0, 0) == QStringLiteral("Выгрузка"); }, 10000));
    EXPECT_TRUE(service_->Says("[Склад Опт] - Вход в процесс выгрузки")) << service_->Output().toStdString();
    StopService();
}

// The window says that it is attached; while the service is stopped it says
// the service is unavailable and lets nothing be started, and once the
// service runs again it is attached and works again by itself.
TEST_F(AttachedServiceTest, TheWindowFollowsTheServiceStoppedAndStartedAgain)
{
    StartService();
    TAttachedSession session(Channel());
    ASSERT_EQ(session.Attach(), QString());
    TMainForm form(session);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* send = form.findChild<QPushButton*>(QStringLiteral("WriteBtn"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(form.windowTitle().contains("подключено к службе")) << form.windowTitle().toStdString();
    EXPECT_TRUE(send->isEnabled());
    // The day's earlier lines: the start-up probe's coming and going.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !form.HistoryPane().Lines().filter(QStringLiteral("Окно отключилось (пользователь ")).isEmpty();
    }, 10000)) << form.HistoryPane().Lines().join('\n').toStdString();

    StopService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.windowTitle().contains("служба недоступна"); }, 10000))
        << form.windowTitle().toStdString();
    EXPECT_FALSE(send->isEnabled());

    StartService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.windowTitle().contains("подключено к службе"); }, 15000))
        << form.windowTitle().toStdString();
    EXPECT_TRUE(send->isEnabled());
    ASSERT_EQ(form.ExchangeList().RowCount(), 1);
    form.ExchangeList().SelectRow(0);
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ExchangeList().Text(0, 0) == QStringLiteral("Выгрузка"); }, 10000));
    EXPECT_TRUE(service_->Says("[Склад] - Вход в процесс выгрузки")) << service_->Output().toStdString();
    StopService();
}
