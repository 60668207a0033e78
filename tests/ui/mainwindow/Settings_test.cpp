/*
 * Tests the settings tab in both directions: a change in a control must reach the live settings
 * and, after WriteSettings(), the ini file, and a value changed by the program or read at the next
 * start must show in the window. The tab has index 3, and most tests switch to it before using its
 * controls. Expected values are mostly taken relative to the state found at the start, so few
 * tests depend on a default.
 */
#include "MainWindowFixture.h"

#include "core/program/TAppCore.h"
#include "core/storage/IniFile.h"
#include "core/storage/ProgramSettings.h"
#include "ui/common/Dialogs.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/TRecordListView.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace testsupport;

namespace {

// A file that can't be opened gives an empty text, so checks that look for a line fail, while a
// check that something is absent would pass.
QString IniText(const QString& home)
{
    QFile file(home + QStringLiteral("/Quorvandel.ini"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST_F(MainWindowTest, EachSettingsControlEditsTheLiveSettingAndReachesTheFile)
{
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(3);
    const TProgramSettings& s = core_->Settings();

    // live is a function, not a stored value, because the setting is read both before and after
    // the click.
    struct TFlag {
        QString box;
        std::function<bool()> live;
        QString key;
    };
    const TFlag flags[] = {
        {QStringLiteral("MinimizeConfCB"), [&] { return s.MinimizeConf(); }, QStringLiteral("MinimizeConf")},
        {QStringLiteral("BlockMultiTaskCB"), [&] { return s.BlockMultiTask(); }, QStringLiteral("BlockMultiTask")},
        {QStringLiteral("DetailMesCB"), [&] { return s.DetailMes(); }, QStringLiteral("DetailMes")},
        {QStringLiteral("NoClose1CCB"), [&] { return s.NoClose1C(); }, QStringLiteral("NoClose1C")},
        {QStringLiteral("ShowConfMsgCB"), [&] { return s.ShowConfMsg(); }, QStringLiteral("ShowConfMsg")},
        {QStringLiteral("AutoOffCB"), [&] { return s.AutoOff(); }, QStringLiteral("AutoOff")},
        {QStringLiteral("SaveLogCB"), [&] { return s.SaveLog(); }, QStringLiteral("SaveLog")},
        {QStringLiteral("ShowInTrayCB"), [&] { return s.ShowInTray(); }, QStringLiteral("ShowInTray")},
        {QStringLiteral("SoundAlertCB"), [&] { return s.SoundAlert(); }, QStringLiteral("SoundAlert")},
    };
    QStringList expectedLines;
    for (const TFlag& f : flags) {
        SCOPED_TRACE(f.box.toStdString());
        auto* box = Find<QCheckBox>(f.box);
        ASSERT_NE(box, nullptr);
        const bool before = f.live();
        EXPECT_EQ(box->isChecked(), before);
        box->click();
        EXPECT_EQ(f.live(), !before);
        // The click inverts the setting, so the file must hold the opposite of the old value: a
        // flag that was off is expected as "=1", one that was on as "=0".
        expectedLines << f.key + QStringLiteral("=") + (before ? QStringLiteral("0") : QStringLiteral("1"));
    }
    Find<QSpinBox>(QStringLiteral("OldFileSE"))->setValue(7);
    Find<QSpinBox>(QStringLiteral("SoundTimeoutSE"))->setValue(12);
    auto* path = Find<QLineEdit>(QStringLiteral("PathTo1CE"));
    path->clear();
    // Typed as key events, so the field's own editing path is exercised, not just a text set from
    // code.
    QTest::keyClicks(path, QStringLiteral("/opt/1cv77/1cv7s"));
    EXPECT_EQ(s.OldFile(), 7);
    EXPECT_EQ(s.SoundTimeout(), 12);
    EXPECT_EQ(s.PathTo1C(), QStringLiteral("/opt/1cv77/1cv7s"));

    // The checks above looked at the settings in memory; from here on the file is examined.
    ASSERT_TRUE(core_->WriteSettings());
    const QString ini = IniText(Home());
    for (const QString& line : expectedLines + QStringList{QStringLiteral("OldFile=7"), QStringLiteral("SoundTimeout=12"),
                                                            QStringLiteral("PathTo1C=/opt/1cv77/1cv7s")})
        EXPECT_TRUE(ini.contains(line)) << line.toStdString();
}

TEST_F(MainWindowTest, DependentControlsAreEnabledOnlyWhileTheirSettingIsOn)
{
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(3);
    const struct {
        QString box;
        QStringList dependents;
    } cases[] = {
        {QStringLiteral("ShowConfMsgCB"), {QStringLiteral("ConfErrOnlyShowCB")}},
        {QStringLiteral("SaveLogCB"), {QStringLiteral("OldFileSE")}},
        {QStringLiteral("BlockAppCB"), {QStringLiteral("BlockPswE")}},
        {QStringLiteral("SoundAlertCB"),
         {QStringLiteral("SoundFilenameE"), QStringLiteral("SoundFilenameBtn"), QStringLiteral("PlaySoundBtn")}},
        {QStringLiteral("AutoStartCB"), {QStringLiteral("AsServiceRB"), QStringLiteral("AsProgramRB")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        auto* box = Find<QCheckBox>(c.box);
        // The first round checks the state found and the second the opposite one, so both are
        // covered whatever the default. Two clicks also bring the box back to where it was before
        // the next case.
        for (int round = 0; round < 2; ++round) {
            for (const QString& name : c.dependents)
                EXPECT_EQ(Find<QWidget>(name)->isEnabled(), box->isChecked()) << name.toStdString();
            box->click();
        }
    }
}

TEST_F(MainWindowTest, AutoOffStopsAndStartsTheSchedulerAtOnce)
{
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(3);
    QList<bool> told;
    // Collects the values the signal carries. The expected pair true, false means that AutoOff was
    // off at the start and that each click was announced once, without waiting for the settings to
    // be written.
    QObject::connect(&core_->Settings(), &TProgramSettings::AutoOffChanged, [&](bool on) { told << on; });
    auto* box = Find<QCheckBox>(QStringLiteral("AutoOffCB"));
    box->click();
    box->click();
    EXPECT_EQ(told, (QList<bool>{true, false}));
}

TEST_F(MainWindowTest, TheAutostartControlsSetTheStateWrittenToTheSystem)
{
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(3);
    EXPECT_EQ(core_->Autostart(), TAutostartState{});
    Find<QCheckBox>(QStringLiteral("AutoStartCB"))->click();
    // Ticking the box alone leaves the way unset; it becomes a program or a service only when a
    // radio button is pressed.
    EXPECT_EQ(core_->Autostart(), (TAutostartState{true, TAutostartWay::None}));
    Find<QRadioButton>(QStringLiteral("AsProgramRB"))->click();
    EXPECT_EQ(core_->Autostart(), (TAutostartState{true, TAutostartWay::AsProgram}));
    Find<QRadioButton>(QStringLiteral("AsServiceRB"))->click();
    EXPECT_EQ(core_->Autostart(), (TAutostartState{true, TAutostartWay::AsService}));
    Find<QCheckBox>(QStringLiteral("AutoStartCB"))->click();
    // Only the on flag is compared here; what becomes of the chosen way after switching off is
    // left open.
    EXPECT_FALSE(core_->Autostart().on);
}

TEST_F(MainWindowTest, ATypedLockPasswordIsStoredHashedAndAnEmptyBoxKeepsIt)
{
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(3);
    // The password box is enabled only while this setting is on, so it has to be ticked before
    // anything can be typed.
    Find<QCheckBox>(QStringLiteral("BlockAppCB"))->click();
    auto* box = Find<QLineEdit>(QStringLiteral("BlockPswE"));
    QTest::keyClicks(box, QStringLiteral("s3kret-Pass"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(core_->Settings().CheckBlockPassword(QStringLiteral("s3kret-Pass")));
    // Return in an emptied box must not replace the password: the one typed before still has to be
    // accepted.
    box->clear();
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(core_->Settings().CheckBlockPassword(QStringLiteral("s3kret-Pass")));
    ASSERT_TRUE(core_->WriteSettings());
    const QString ini = IniText(Home());
    // This also proves that the file was read. Otherwise an empty text would let the next check,
    // that the plain password is absent, pass for nothing.
    EXPECT_TRUE(ini.contains(QStringLiteral("BlockApp=1")));
    EXPECT_FALSE(ini.contains(QStringLiteral("s3kret-Pass")));
}

TEST_F(MainWindowTest, TheBrowseButtonsPutTheChosenFileIntoTheirBox)
{
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(3);
    Dialogs::SetNextFileName(QStringLiteral("/opt/1cv77/1cv7s.exe"));
    Click(QStringLiteral("PathTo1CBtn"));
    EXPECT_EQ(core_->Settings().PathTo1C(), QStringLiteral("/opt/1cv77/1cv7s.exe"));
    // An empty name is what a Qt file dialog returns when it is cancelled; the path chosen before
    // must stay.
    Dialogs::SetNextFileName(QString());
    Click(QStringLiteral("PathTo1CBtn"));
    EXPECT_EQ(core_->Settings().PathTo1C(), QStringLiteral("/opt/1cv77/1cv7s.exe"));
    Dialogs::SetNextFileName(QStringLiteral("/usr/share/sounds/done.wav"));
    // Click() insists on an enabled button, and this one is enabled only while SoundAlertCB is
    // ticked, so the step counts on that setting being on from the start.
    Click(QStringLiteral("SoundFilenameBtn"));
    EXPECT_EQ(core_->Settings().SoundFilename(), QStringLiteral("/usr/share/sounds/done.wav"));
}

TEST_F(MainWindowTest, PlacementColumnWidthsAndHistoryHeightAreWrittenAndReadBack)
{
    {
        TMainForm& form = Open();
        form.setGeometry(40, 50, 700, 620);
        form.ExchangeList().setColumnWidth(1, 222);
        form.ArchiveTaskList().setColumnWidth(3, 99);
        auto* splitter = Find<QSplitter>(QStringLiteral("HistorySplitter"));
        splitter->setSizes({splitter->height() - 180, 180});
        QApplication::processEvents();
        // The height is read back after layout instead of being taken as 180, since the splitter
        // handle and minimum sizes can shift the requested split.
        const int historyHeight = form.HistoryPane().height();
        // Written while the window is still open, so its current widths and sizes have to be
        // gathered without the test calling StoreWindowValues().
        ASSERT_TRUE(core_->WriteSettings());
        const QString ini = IniText(Home());
        for (const QString& line : {QStringLiteral("RBDLV_1=222"), QStringLiteral("ArcLV_3=99"),
                                    QStringLiteral("Width=700"), QStringLiteral("Height=620"),
                                    QStringLiteral("HistoryGB.Height=%1").arg(historyHeight)})
            EXPECT_TRUE(ini.contains(line)) << line.toStdString();
        // The window goes before the session and core it was built on are replaced below.
        form_.reset();
    }
    // A second core on the same program folder plays the next start, so only what reached the disk
    // can come back. The error reporter has to be set again because the earlier one was given to
    // the old core.
    core_ = std::make_unique<TAppCore>();
    session_ = std::make_unique<TLocalSession>(*core_);
    core_->SetErrorReporter([this](const QString& text) { errors_ << text; });
    core_->Create();
    core_->ReadSettings();
    TMainForm& form = Open();
    EXPECT_EQ(form.ExchangeList().columnWidth(1), 222);
    EXPECT_EQ(form.ArchiveTaskList().columnWidth(3), 99);
    // Column 0 was never resized, so it takes the larger of its designed width and the width its
    // status needs.
    EXPECT_EQ(form.ExchangeList().columnWidth(0),
              std::max(form.ExchangeList().DesignedWidths()[0], form.ExchangeList().StatusWidth()));
    EXPECT_EQ(form.width(), 700);
    EXPECT_EQ(form.height(), 620);
}

// The page follows the program's values: what the program changes by itself
// shows at once, and a user typing in a field keeps his place in it while
// his own change comes back.
TEST_F(MainWindowTest, TheSettingsPageFollowsTheProgramsValues)
{
    Open();
    auto* path = Find<QLineEdit>(QStringLiteral("PathTo1CE"));
    // Changes the values through the session, without touching a control, so the page has to pick
    // them up by itself.
    session_->ChangeSettings(
        [](TProgramSettings& s) {
            s.SetPathTo1C(QStringLiteral("/opt/1c/1cv7s.exe"));
            s.SetAutoOff(true);
            s.SetOldFile(30);
        },
        {});
    EXPECT_EQ(path->text(), QStringLiteral("/opt/1c/1cv7s.exe"));
    EXPECT_TRUE(Find<QCheckBox>(QStringLiteral("AutoOffCB"))->isChecked());
    EXPECT_EQ(Find<QSpinBox>(QStringLiteral("OldFileSE"))->value(), 30);

    path->setFocus();
    // Position 4 is just after "/opt", so the typed x gives "/optx/1c/1cv7s.exe" and the cursor
    // stands at 5. QLineEdit::setText() moves the cursor to the end, so writing the returning
    // value into the field unconditionally would leave it at 18.
    path->setCursorPosition(4);
    QTest::keyClick(path, Qt::Key_X);
    EXPECT_EQ(path->text(), QStringLiteral("/optx/1c/1cv7s.exe"));
    EXPECT_EQ(core_->Settings().PathTo1C(), QStringLiteral("/optx/1c/1cv7s.exe"));
    EXPECT_EQ(path->cursorPosition(), 5);
}
