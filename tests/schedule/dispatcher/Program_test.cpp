#include "TestSupport.h"
#include "storage/ExchangeSettings.h"
#include "storage/ProgramSettings.h"
#include "storage/ScheduleEntry.h"
#include "storage/SettingsDatabase.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

using namespace testsupport;

namespace {

// The real program in a home of the test's own, with one exchange whose
// every-day entry at 00:00 is due at once and allows one try. Its receive
// fails (nothing to receive), so the pass after it gives up.
class ProgramScheduleTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(Path("run")));
        ASSERT_TRUE(QFile::setPermissions(Path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner));
        ASSERT_TRUE(QDir().mkpath(Path("home")));
        db_ = std::make_unique<TSettingsDatabase>(Path("home/bases.db"));
        db_->Open();
        db_->Upgrade();
        ExchangeSettings s = NewExchangeSettings();
        s.Name = QStringLiteral("Склад");
        s.AutoExchange = 1;
        exchange_ = InsertExchange(*db_, s);
        ScheduleEntry e;
        e.Base_id = exchange_;
        e.Day = 7;
        e.Time = TMoment::FromTime(QTime(0, 0));
        e.try_count = 1;
        e.TimeBorder = e.MergeRC = e.PrecTime = QStringLiteral("n");
        entry_ = InsertScheduleEntry(*db_, e);
    }

    void Start(bool autoOff)
    {
        TProgramSettings settings;
        settings.SetAutoOff(autoOff);
        ASSERT_TRUE(settings.Write(Path("home/Quorvandel.ini")));
        const QStringList environment = {"QUORVANDEL_HOME=" + Path("home"), "XDG_RUNTIME_DIR=" + Path("run"),
                                         "XDG_SESSION_ID=schedule-test", "QT_QPA_PLATFORM=offscreen",
                                         "DISPLAY=", "WAYLAND_DISPLAY="};
        ASSERT_TRUE(program_.Start(BuiltProgram("quorvandel"), {}, environment, Path()))
            << program_.Error().toStdString();
    }

    TMoment LastReceive() { return ReadExchangeStamp(*db_, exchange_, QStringLiteral("LastDoRead")); }

    std::unique_ptr<TSettingsDatabase> db_;
    int exchange_ = 0;
    int entry_ = 0;
    ChildProcess program_;
};

TEST_F(ProgramScheduleTest, TriesTheDueEntryOnceThenGivesUp)
{
    Start(false);

    // The timer's first pass comes 10 s after the start, the give-up a pass
    // later; the try of the first pass is seen counted before that.
    EXPECT_TRUE(QTest::qWaitFor([this] { return ReadScheduleTryUsed(*db_, entry_) == 1; }, 40000))
        << program_.Output().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return LastReceive().Days() > 0 && ReadScheduleTryUsed(*db_, entry_) == 0; }, 40000))
        << program_.Output().toStdString();
    EXPECT_EQ(program_.Output().count("Вход в процесс загрузки"), 1) << program_.Output().toStdString();
}

TEST_F(ProgramScheduleTest, AutoOffKeepsTheScheduleFromRunning)
{
    Start(true);

    QTest::qWait(25000);

    EXPECT_EQ(LastReceive().Days(), 0.0);
    EXPECT_EQ(ReadScheduleTryUsed(*db_, entry_), 0);
    EXPECT_FALSE(program_.Output().contains("Вход в процесс загрузки")) << program_.Output().toStdString();
}

} // namespace
