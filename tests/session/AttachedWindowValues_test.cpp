#include "AttachedServiceFixture.h"
#include "core/storage/ProgramSettings.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/TMainForm.h"
#include "ui/main/TRecordListView.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace testsupport;

namespace {

void Shown(TMainForm& form)
{
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
}

} // namespace

// The window opens where and as it was left: its placement, column widths
// and history height live in the user's own file, written once as it ends,
// also when the service has gone meanwhile; the service's INI holds none of
// them, for every user attached to it has a screen of their own.
TEST_F(AttachedServiceTest, TheWindowOpensWhereItWasLeftFromTheUsersOwnFile)
{
    const QString file = Path("config/Quorvandel/AttachedWindow.ini");
    StartService();
    QList<int> widths;
    int history = 0;
    {
        TAttachedSession session(Channel());
        session.KeepWindowValuesIn(file);
        ASSERT_EQ(session.Attach(), QString());
        TMainForm form(session);
        Shown(form);
        form.setGeometry(40, 50, 760, 640);
        widths = form.ExchangeList().ColumnWidths();
        widths[1] += 60;
        form.ExchangeList().SetColumnWidths(widths);
        auto* splitter = form.findChild<QSplitter*>(QStringLiteral("HistorySplitter"));
        ASSERT_NE(splitter, nullptr);
        splitter->setSizes({350, 200});
        QApplication::processEvents();
        history = form.HistoryPane().height();
        EXPECT_FALSE(QFileInfo::exists(file)) << "nothing is written before the end";

        StopService();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.Link() == TSessionLink::Lost; }, 10000));
        EXPECT_EQ(session.End(), QString());
    }
    ASSERT_TRUE(QFileInfo::exists(file));
    const QString serviceIni = QString::fromUtf8(ReadFile(home_ + "/Quorvandel.ini"));
    for (const char* key : {"Width=", "RBDLV_", "HistoryGB.Height="})
        EXPECT_FALSE(serviceIni.contains(key)) << key << "\n" << serviceIni.toStdString();

    StartService();
    TAttachedSession again(Channel());
    again.KeepWindowValuesIn(file);
    ASSERT_EQ(again.Attach(), QString());
    TMainForm form(again);
    Shown(form);
    EXPECT_EQ(form.geometry(), QRect(40, 50, 760, 640));
    EXPECT_EQ(form.ExchangeList().ColumnWidths(), widths);
    EXPECT_EQ(form.HistoryPane().height(), history);
    StopService();
}

// "Выход" ends the shown window's run (whose close only hides the window)
// and leaves the service working; the window's values are then written.
TEST_F(AttachedServiceTest, ExitEndsTheShownWindowAndKeepsItsValues)
{
    const QString file = Path("config/Quorvandel/AttachedWindow.ini");
    StartService();
    TAttachedSession session(Channel());
    session.KeepWindowValuesIn(file);
    ASSERT_EQ(session.Attach(), QString());
    TMainForm form(session);
    Shown(form);
    auto* exit = form.findChild<QPushButton*>(QStringLiteral("ExitBtn"));
    ASSERT_NE(exit, nullptr);

    QTimer::singleShot(0, exit, [exit] { QTest::mouseClick(exit, Qt::LeftButton); });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the run did not end";
    EXPECT_EQ(session.End(), QString());
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(service_->Runs());
    StopService();
}

// Typing into a text field of the settings page reaches the service once the
// user pauses, not at every key; a change another window makes meanwhile
// shows in the other fields but leaves the text being typed as it is; and
// what is typed just before the window ends is not lost.
TEST_F(AttachedServiceTest, TypingIntoTheSettingsPageGoesWhenTheUserPauses)
{
    StartService();
    TAttachedSession session(Channel()), other(Channel());
    ASSERT_EQ(session.Attach(), QString());
    ASSERT_EQ(other.Attach(), QString());
    QStringList heardByOther;
    QObject::connect(&other, &TProgramSession::SettingsChanged, &other, [&] {
        if (heardByOther.value(heardByOther.size() - 1) != other.Settings().PathTo1C())
            heardByOther << other.Settings().PathTo1C();
    });
    TMainForm form(session);
    Shown(form);
    form.Tabs().setCurrentIndex(3);
    auto* path = form.findChild<QLineEdit*>(QStringLiteral("PathTo1CE"));
    auto* sound = form.findChild<QLineEdit*>(QStringLiteral("SoundFilenameE"));
    auto* detail = form.findChild<QCheckBox*>(QStringLiteral("DetailMesCB"));
    ASSERT_TRUE(path && sound && detail);
    const QString before = path->text();

    path->selectAll();
    QTest::keyClicks(path, QStringLiteral("/opt/1c"));
    other.ChangeSettings(
        [](TProgramSettings& s) {
            s.SetSoundFilename(QStringLiteral("/snd/other.wav"));
            s.SetDetailMes(true);
        },
        {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return sound->text() == QStringLiteral("/snd/other.wav"); }, 10000));
    EXPECT_TRUE(detail->isChecked());
    EXPECT_EQ(path->text(), QStringLiteral("/opt/1c"));
    QTest::keyClicks(path, QStringLiteral("v7/bin"));
    EXPECT_EQ(path->text(), QStringLiteral("/opt/1cv7/bin"));
    EXPECT_EQ(path->cursorPosition(), path->text().size());

    ASSERT_TRUE(QTest::qWaitFor([&] { return other.Settings().PathTo1C() == QStringLiteral("/opt/1cv7/bin"); }, 10000));
    for (const QString& heard : heardByOther)
        EXPECT_TRUE(heard == before || heard == QStringLiteral("/opt/1c") || heard == QStringLiteral("/opt/1cv7/bin"))
            << heard.toStdString() << " came from a single key";
    EXPECT_TRUE(ReadFile(home_ + "/Quorvandel.ini").contains("PathTo1C=/opt/1cv7/bin"));

    QTest::keyClicks(path, QStringLiteral("/1cv7.exe"));
    EXPECT_EQ(session.End(), QString());
    EXPECT_TRUE(ReadFile(home_ + "/Quorvandel.ini").contains("PathTo1C=/opt/1cv7/bin/1cv7.exe"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.Settings().PathTo1C() == QStringLiteral("/opt/1cv7/bin/1cv7.exe"); }, 10000));
    StopService();
}
