#include "TestSupport.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/SettingsDatabase.h"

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

// Three exchanges due at once, one job at a time (BlockMultiTask is on by
// default): each runs once, none beside another, and each next one starts as
// soon as the one before has ended rather than at the next ten-second pass.
TEST_F(ProgramScheduleTest, DueExchangesRunOneAfterAnotherWithoutWaitingForThePass)
{
    QList<int> entries{entry_};
    for (const QString name : {QStringLiteral("Филиал"), QStringLiteral("Магазин")}) {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = name;
        s.AutoExchange = 1;
        ScheduleEntry e = LoadScheduleEntry(*db_, entry_).value();
        e.Base_id = InsertExchange(*db_, s);
        entries << InsertScheduleEntry(*db_, e);
    }
    Start(false);

    const auto givenUp = [&] {
        for (const int entry : entries)
            if (ReadExchangeStamp(*db_, LoadScheduleEntry(*db_, entry)->Base_id, "LastDoRead").Days() == 0)
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(givenUp, 60000)) << program_.Output().toStdString();

    // "HH:mm:ss[name] - text" lines, in the order written.
    QList<QTime> entered, left;
    QStringList names;
    for (const QByteArray& raw : program_.Output().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QTime at = QTime::fromString(line.left(8), QStringLiteral("HH:mm:ss"));
        if (line.endsWith(QStringLiteral("] - Вход в процесс загрузки"))) {
            EXPECT_EQ(entered.size(), left.size()) << "a receive began beside another:\n" << raw.toStdString();
            entered << at;
            names << line.mid(9, line.indexOf(QStringLiteral("] - ")) - 9);
        } else if (line.endsWith(QStringLiteral("] - Выход из процесса загрузки"))) {
            left << at;
        }
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Магазин"), QStringLiteral("Склад"), QStringLiteral("Филиал")}))
        << program_.Output().toStdString();
    ASSERT_EQ(left.size(), 3) << program_.Output().toStdString();
    for (int n = 1; n < 3; ++n)
        EXPECT_LE(left[n - 1].secsTo(entered[n]), 3) << program_.Output().toStdString();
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
