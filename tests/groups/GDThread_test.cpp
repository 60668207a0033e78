#include "RunnerTestHost.h"

#include "core/groups/GDThread.h"
#include "core/schedule/Dispatcher.h"
#include "core/storage/GroupAction.h"
#include "core/storage/Query.h"

#include <QTimer>

namespace {

// A group action with its conditions and actions in a real settings
// database; the jobs are played by the host.
class GroupActionTest : public RunnerTest {
protected:
    int AddGroupAction(int period1Seconds, int period2Minutes, const QString& name = QStringLiteral("Сбор"))
    {
        GroupAction g;
        g.name = name;
        g.Period1 = period1Seconds;
        g.Period2 = period2Minutes;
        const TMoment created = TMoment::FromDateTime(clock_->Now().addDays(-1));
        g.Start = created;
        g.LastDo = created;
        return InsertGroupAction(host_->database, g);
    }

    int AddItem(int gdId, bool action, int exchangeId, int type, bool writeIfRead = false,
                const TMoment& lastDo = TMoment())
    {
        GroupActionItem item;
        item.gd_id = gdId;
        item.base_id = exchangeId;
        item.ItemType = action;
        item.Type = type;
        item.WriteIfRead = writeIfRead;
        item.LastDo = lastDo;
        return InsertGroupActionItem(host_->database, item);
    }

    TMoment ItemLastDo(int itemId) { return LoadGroupActionItem(host_->database, itemId).value().LastDo; }
    GroupAction Action(int id) { return LoadGroupAction(host_->database, id).value(); }

    QString Receive(int id) const { return QStringLiteral("receive %1 entry=-1 merge=0 close=0").arg(id); }
    QString Send(int id) const { return QStringLiteral("send %1 entry=-1 only=0 merge=0 close=0").arg(id); }

    bool Run(int gdId) { return host_->RunToEnd(new TGDThread(*host_, *host_, gdId)); }

    void ExpectUnlisted()
    {
        EXPECT_TRUE(host_->lists.GDRunList.isEmpty());
        EXPECT_TRUE(host_->lists.GDThreadList.isEmpty());
    }
};

} // namespace

// Conditions done in the first pass: no pause, the actions at once; a
// condition done before the run is still run, and one without a moment;
// Start and LastDo written.
TEST_F(GroupActionTest, ConditionsDoneInTheFirstPassLeadStraightToTheActions)
{
    host_->settings.SetShowInTray(true);
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    const int store = host_->AddExchange(QStringLiteral("Склад"));
    const int office = host_->AddExchange(QStringLiteral("Офис"));
    const int gd = AddGroupAction(600, 60);
    const TMoment yesterday = TMoment::FromDateTime(clock_->Now().addDays(-1));
    const int received = AddItem(gd, false, shop, 0, false, yesterday);
    const int sent = AddItem(gd, false, store, 1);
    const int chained = AddItem(gd, false, office, 2);
    const int action = AddItem(gd, true, office, 0);
    {
        // Items written without a moment or with an empty text have never been done.
        TQuery clear(host_->database);
        clear.Exec(QStringLiteral("UPDATE `gd_items` SET `LastDo`=NULL WHERE `id`=%1").arg(sent));
        clear.Exec(QStringLiteral("UPDATE `gd_items` SET `LastDo`='' WHERE `id`=%1").arg(chained));
    }
    const TMoment start = TMoment::FromDateTime(clock_->Now());
    const quint64 begin = clock_->TickCount();

    ASSERT_TRUE(Run(gd));

    EXPECT_EQ(host_->StartNames(),
              (QStringList{Receive(shop), Send(store), QStringLiteral("chain %1 entry=-1 wir=0 merge=0 close=0").arg(office),
                           Receive(office), QStringLiteral("send %1 entry=-1 only=0 merge=0 close=0").arg(office),
                           Receive(office)}));
    EXPECT_LT(clock_->TickCount() - begin, 600000u) << "no pause of Period1 after a pass that did everything";
    for (const int item : {received, sent, chained, action})
        EXPECT_GT(ItemLastDo(item), start) << item;
    EXPECT_EQ(Action(gd).Start, start);
    EXPECT_EQ(Action(gd).LastDo, TMoment::FromDateTime(clock_->Now()));
    ASSERT_EQ(host_->balloons.size(), 1);
    EXPECT_EQ(host_->balloons[0].Title, "Кворвандел");
    EXPECT_EQ(host_->balloons[0].Text, QStringLiteral("%1\r\nГруппвое действие \"Сбор\" выполнено!")
                                           .arg(clock_->Now().toString("dd.MM.yyyy HH:mm:ss")));
    EXPECT_EQ(host_->balloons[0].Timeout, 60);
    ExpectUnlisted();
    EXPECT_FALSE(host_->touchedOffMainThread);
    // Its start is told; no time-out passed.
    ASSERT_EQ(host_->lines.Texts().size(), 1) << host_->lines.Dump();
    EXPECT_TRUE(host_->lines.Texts()[0].endsWith(QStringLiteral("[Сбор] - Запуск группового действия \"Сбор\"")))
        << host_->lines.Texts()[0].toStdString();
}

// Conditions that never succeed: a pass every Period1 seconds (plus the
// jobs' 500 ms) until Period2 has passed, then the actions anyway.
TEST_F(GroupActionTest, ConditionsNeverDoneRepeatUntilTheTimeOutThenTheActionsRun)
{
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    const int office = host_->AddExchange(QStringLiteral("Офис"));
    host_->play = [&](const QString&, int id) { return TPlayedJob{0, id != shop}; };
    const int gd = AddGroupAction(60, 5);
    const int condition = AddItem(gd, false, shop, 0);
    const int action = AddItem(gd, true, office, 1);

    ASSERT_TRUE(Run(gd));

    // Passes begin at 0, 0.5 s, 61 s, 121.5 s, 182 s and 242.5 s; the next
    // check, at 303 s, is past the five minutes.
    QStringList expected(6, Receive(shop));
    expected << Send(office);
    EXPECT_EQ(host_->StartNames(), expected);
    const QList<TStart> starts = host_->Starts();
    for (int pass = 1; pass < 6; ++pass)
        EXPECT_EQ(starts[pass].tick - starts[pass - 1].tick, 60500u) << pass;
    EXPECT_EQ(ItemLastDo(condition), TMoment());
    EXPECT_GT(ItemLastDo(action), TMoment());
    ExpectUnlisted();
    ASSERT_EQ(host_->lines.Texts().size(), 2) << host_->lines.Dump();
    EXPECT_TRUE(host_->lines.Texts()[1].endsWith(QStringLiteral("[Сбор] - Время ожидания условий группового действия \"Сбор\" "
                                                        "истекло, не все условия выполнены: действия выполняются")))
        << host_->lines.Texts()[1].toStdString();
}

TEST_F(GroupActionTest, WithoutATimeOutTheConditionsAreSkipped)
{
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    const int office = host_->AddExchange(QStringLiteral("Офис"));
    const int gd = AddGroupAction(60, 0);
    const int condition = AddItem(gd, false, shop, 0);
    AddItem(gd, true, office, 0);

    ASSERT_TRUE(Run(gd));

    EXPECT_EQ(host_->StartNames(), QStringList{Receive(office)});
    EXPECT_EQ(ItemLastDo(condition), TMoment());
}

// Every action runs once whatever the others did; a failed one keeps its
// LastDo; two items of the same exchange each run their own job. A chained
// item runs the chain with its option and is judged by LastDo.
TEST_F(GroupActionTest, EveryActionRunsOnceAndOnlySuccessesAreRecorded)
{
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    const int office = host_->AddExchange(QStringLiteral("Офис"));
    host_->play = [&](const QString& kind, int id) { return TPlayedJob{1000, !(id == shop && kind == "send")}; };
    const int gd = AddGroupAction(60, 10);
    const TMoment old = TMoment::FromDateTime(clock_->Now().addDays(-3));
    const int failing = AddItem(gd, true, shop, 1, false, old);
    const int twiceFirst = AddItem(gd, true, office, 0);
    const int twiceSecond = AddItem(gd, true, office, 0);
    const int chain = AddItem(gd, true, office, 2, true);

    ASSERT_TRUE(Run(gd));

    EXPECT_EQ(host_->StartNames(),
              (QStringList{Send(shop), Receive(office), Receive(office),
                           QStringLiteral("chain %1 entry=-1 wir=1 merge=0 close=0").arg(office), Receive(office),
                           QStringLiteral("send %1 entry=-1 only=1 merge=0 close=0").arg(office)}));
    EXPECT_EQ(ItemLastDo(failing), old);
    for (const int item : {twiceFirst, twiceSecond, chain})
        EXPECT_GT(ItemLastDo(item), old) << item;
    EXPECT_GT(host_->Stamp(office, "LastDo"), TMoment());
    ExpectUnlisted();
}

// A job still running after five minutes counts as not done for this pass.
TEST_F(GroupActionTest, AJobStillRunningAfterFiveMinutesIsNotDone)
{
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    host_->play = [](const QString&, int) { return TPlayedJob{6 * 60 * 1000, true}; };
    const int gd = AddGroupAction(60, 0);
    const int action = AddItem(gd, true, shop, 0);

    ASSERT_TRUE(Run(gd));

    const QList<TStart> starts = host_->Starts();
    ASSERT_EQ(starts.size(), 1);
    EXPECT_GT(clock_->TickCount() - starts[0].tick, 500u + TGDThread::kJobWaitLimitMs);
    EXPECT_EQ(ItemLastDo(action), TMoment());
}

TEST_F(GroupActionTest, ABusyGroupActionDoesNothing)
{
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    const int gd = AddGroupAction(60, 0);
    const int other = AddGroupAction(60, 0, QStringLiteral("Другое"));
    AddItem(gd, true, shop, 0);
    const TMoment before = Action(gd).Start;
    struct TBusyCase {
        bool blockMultiTask;
        int listed;
    };
    for (const TBusyCase& busy : {TBusyCase{false, gd}, TBusyCase{true, other}}) {
        host_->settings.SetBlockMultiTask(busy.blockMultiTask);
        host_->lists.GDRunList = {busy.listed};
        host_->lists.GDThreadList = {TIDPointer{busy.listed, nullptr}};

        ASSERT_TRUE(Run(gd));

        EXPECT_TRUE(host_->Starts().isEmpty());
        EXPECT_EQ(Action(gd).Start, before);
        EXPECT_EQ(host_->lists.GDRunList, QList<int>{busy.listed});
        EXPECT_EQ(host_->lists.GDThreadList.size(), 1);
    }
}

// "Остановить" during the long pause between two passes: the runner ends at
// once, starts nothing more and shows no balloon; LastDo is the moment of the
// stop, so that the scheduler does not start the group action again at once.
TEST_F(GroupActionTest, AStoppedRunnerEndsAtItsNextWaitAndIsNoLongerDue)
{
    host_->settings.SetShowInTray(true);
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    const int office = host_->AddExchange(QStringLiteral("Офис"));
    host_->play = [](const QString&, int) { return TPlayedJob{0, false}; };
    constexpr int LongPause = 99999999;
    const int gd = AddGroupAction(LongPause, LongPause);
    AddItem(gd, false, shop, 0);
    AddItem(gd, true, office, 0);
    ASSERT_TRUE(IsGroupActionDue(Action(gd), TPassTime::At(clock_->Now())));

    auto* runner = new TGDThread(*host_, *host_, gd);
    const quint64 begin = clock_->TickCount();
    TMoment stoppedAfter;
    // Stopped a minute into the pause after the first pass, on the main
    // thread. Each second of the pause is a wait that costs real time, so a
    // longer stretch only measures how loaded the machine is.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (clock_->TickCount() - begin < 60000u)
            return;
        watch.stop();
        ASSERT_EQ(host_->lists.GDThreadList.size(), 1);
        EXPECT_EQ(host_->lists.GDThreadList[0].Runner, runner);
        stoppedAfter = TMoment::FromDateTime(clock_->Now());
        StopGroupAction(host_->lists, gd);
        ExpectUnlisted();
    });
    watch.start(1);
    ASSERT_TRUE(host_->RunToEnd(runner)) << "the runner did not end after the stop";

    EXPECT_FALSE(watch.isActive());
    EXPECT_EQ(host_->StartNames(), QStringList{Receive(shop)});
    EXPECT_LT(clock_->TickCount() - begin, quint64(LongPause) * 1000) << "the pause ran to its end";
    EXPECT_GE(Action(gd).LastDo, stoppedAfter);
    EXPECT_LE(Action(gd).LastDo, TMoment::FromDateTime(clock_->Now()));
    EXPECT_FALSE(IsGroupActionDue(Action(gd), TPassTime::At(clock_->Now().addSecs(10))));
    EXPECT_TRUE(host_->balloons.isEmpty());
    ExpectUnlisted();
    EXPECT_TRUE(host_->lines.Texts().value(1).endsWith(QStringLiteral("[Сбор] - Групповое действие \"Сбор\" остановлено")))
        << host_->lines.Dump();
}

// Stopped while its job runs: the runner starts no further job; and a new
// run of the same group action, started after the stop, keeps its place in
// the lists when the stopped runner ends.
TEST_F(GroupActionTest, AStoppedRunnerLeavesANewRunOfTheSameGroupActionListed)
{
    const int shop = host_->AddExchange(QStringLiteral("Магазин"));
    const int office = host_->AddExchange(QStringLiteral("Офис"));
    const int gd = AddGroupAction(60, 0);
    AddItem(gd, true, shop, 0);
    AddItem(gd, true, office, 0);
    const TMoment lastDo = Action(gd).LastDo;
    QThread newRun;
    host_->play = [](const QString&, int) { return TPlayedJob{10000, true}; };
    host_->onJobStarted = [&](const QString&, int) {
        StopGroupAction(host_->lists, gd);
        ASSERT_TRUE(host_->lists.TryRegister(TRunKind::GD, gd, false, &newRun));
    };

    ASSERT_TRUE(Run(gd));

    EXPECT_EQ(host_->StartNames(), QStringList{Receive(shop)});
    EXPECT_EQ(host_->lists.GDRunList, QList<int>{gd});
    ASSERT_EQ(host_->lists.GDThreadList.size(), 1);
    EXPECT_EQ(host_->lists.GDThreadList[0].Runner, &newRun);
    EXPECT_GT(Action(gd).LastDo, lastDo) << "the stop ends the run for the scheduler";
}

TEST_F(GroupActionTest, AMissingGroupActionOnlyShowsItsEmptyName)
{
    host_->settings.SetShowInTray(true);

    ASSERT_TRUE(Run(4242));

    EXPECT_TRUE(host_->Starts().isEmpty());
    ASSERT_EQ(host_->balloons.size(), 1);
    EXPECT_TRUE(host_->balloons[0].Text.contains("Группвое действие \"\" выполнено!"));
    ExpectUnlisted();
}

// A failing database ends the run with error lines; the lists are left clean.
TEST_F(GroupActionTest, ADatabaseFailureEndsTheRunAndUnlistsIt)
{
    const int gd = AddGroupAction(60, 10);
    {
        TQuery drop(host_->database);
        drop.Exec(QStringLiteral("DROP TABLE `gd_items`"));
    }

    ASSERT_TRUE(Run(gd));

    ExpectUnlisted();
    ASSERT_EQ(host_->lines.Texts().size(), 3) << host_->lines.Dump();
    EXPECT_TRUE(host_->lines.Texts()[0].endsWith(QStringLiteral("[Сбор] - Запуск группового действия \"Сбор\"")));
    EXPECT_TRUE(host_->lines.Texts()[2].endsWith(QStringLiteral("[Сбор] - Ошибка! Групповое действие \"Сбор\" прервано.")))
        << host_->lines.Texts()[2].toStdString();
}
