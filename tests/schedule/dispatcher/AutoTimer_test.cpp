/*
 * Checks the timer that drives the schedule passes: its interval, how it follows AutoOff, and how
 * a pass suspends it and lets it go on afterwards, even when the pass failed. Each test sets
 * AutoOff first and then builds the timer over the fixture's database, settings, launcher and run
 * lists. Passes are made by calling RunPass directly, except in the last test, which waits in real
 * time.
 */
#include "DispatcherFixture.h"

#include "core/schedule/AutoTimer.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"

#include <QTest>

namespace {

class AutoTimerTest : public DispatcherTest {
protected:
    std::unique_ptr<TAutoTimer> MakeTimer()
    {
        // Both callbacks capture the fixture, so the timer must not outlive the test; every test
        // keeps it in a local variable.
        return std::make_unique<TAutoTimer>(
            *db_, settings_, *launcher_, lists_, [this](const QString& text) { errors_ << text; },
            [this] { ++archiveListRefreshes_; });
    }

    QStringList errors_;
};

TEST_F(AutoTimerTest, RunsEveryTenSecondsWhileAutoOffIsOff)
{
    settings_.SetAutoOff(false);
    const auto timer = MakeTimer();
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(timer->Interval(), 10000);

    settings_.SetAutoOff(true);
    EXPECT_FALSE(timer->IsRunning());
    settings_.SetAutoOff(false);
    EXPECT_TRUE(timer->IsRunning());
}

TEST_F(AutoTimerTest, AutoOffOnAtStartKeepsTheTimerStoppedEvenAfterAPass)
{
    settings_.SetAutoOff(true);
    const auto timer = MakeTimer();
    EXPECT_FALSE(timer->IsRunning());

    // The end of a pass must not restart a timer that AutoOff holds stopped.
    timer->RunPass();
    EXPECT_FALSE(timer->IsRunning());
}

TEST_F(AutoTimerTest, FailedPassIsReportedAndTheTimerGoesOn)
{
    settings_.SetAutoOff(false);
    const auto timer = MakeTimer();
    TQuery(*db_).Exec(QStringLiteral("DROP TABLE `sync_times`;"));

    timer->RunPass();

    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_.first().startsWith(QStringLiteral("Ошибка при проверке расписания: "))) << errors_.first().toStdString();
    EXPECT_TRUE(timer->IsRunning());
}

TEST_F(AutoTimerTest, StaysStoppedDuringAPassWhateverAutoOffDoesMeanwhile)
{
    AddEntry(DailyEntry(AddExchange(QStringLiteral("Склад")), QTime(9, 0)));
    clock_->SetNow(OnMonday(QTime(9, 0, 5)));
    settings_.SetAutoOff(false);
    const auto timer = MakeTimer();
    bool runningDuringPass = true;
    // Called from inside StartReceive, so in the middle of the pass. Switching AutoOff on and off
    // again would normally restart the timer, which could then begin a second pass within the
    // first.
    launcher_->onStart = [&] {
        settings_.SetAutoOff(true);
        settings_.SetAutoOff(false);
        runningDuringPass = timer->IsRunning();
    };

    timer->RunPass();

    ASSERT_EQ(launcher_->starts.size(), 1);
    EXPECT_FALSE(runningDuringPass);
    EXPECT_TRUE(timer->IsRunning());
}

// The one test that waits for the real timer, to see it wired to the pass.
TEST_F(AutoTimerTest, TimerRunsThePass)
{
    const int exchange = AddExchange(QStringLiteral("Склад"));
    const int entry = AddEntry(DailyEntry(exchange, QTime(9, 0)));
    clock_->SetNow(OnMonday(QTime(9, 0, 5)));
    settings_.SetAutoOff(false);
    const auto timer = MakeTimer();

    // Fifteen seconds leave room for one full ten-second interval.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !launcher_->starts.isEmpty(); }, 15000));
    EXPECT_EQ(launcher_->starts, QStringList{QStringLiteral("receive %1/%2").arg(exchange).arg(entry)});
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_TRUE(errors_.isEmpty());
}

} // namespace
