#include "core/engine/jobs/RunLists.h"

#include <QThread>
#include <gtest/gtest.h>

TEST(RunListsTest, BusyTestOfEveryKind)
{
    struct Case {
        const char* name;
        TRunKind kind;
        bool blockMultiTask;
        TRunKind occupied;
        int occupant;
        bool registers;
    };
    // The id to register is 1 in every case. Without blocking, only the same id in the same list
    // refuses it; with blocking, another id can refuse it too, and for an archive even a running
    // send.
    const Case cases[] = {
        {"archive, same task", TRunKind::Arc, false, TRunKind::Arc, 1, false},
        {"archive, other task", TRunKind::Arc, false, TRunKind::Arc, 2, true},
        {"archive, block, a send runs", TRunKind::Arc, true, TRunKind::Send, 9, false},
        {"archive, block, a group action runs", TRunKind::Arc, true, TRunKind::GD, 9, true},
        {"chained, same exchange", TRunKind::Auto, false, TRunKind::Auto, 1, false},
        {"chained, block, another chained run", TRunKind::Auto, true, TRunKind::Auto, 2, false},
        {"chained, block, a receive runs", TRunKind::Auto, true, TRunKind::Rec, 1, true},
        {"group action, block, another one", TRunKind::GD, true, TRunKind::GD, 2, false},
        {"group action, block, an archive runs", TRunKind::GD, true, TRunKind::Arc, 1, true},
        {"group action, other one", TRunKind::GD, false, TRunKind::GD, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRunLists lists;
        // The occupant is put in directly, so the starting state does not depend on TryRegister.
        lists.List(c.occupied) << c.occupant;
        EXPECT_EQ(lists.TryRegister(c.kind, 1, c.blockMultiTask), c.registers);
        // A refused call must leave the list as it was: for "archive, same task" the count stays 0
        // + 1 = 1, the occupant's own entry.
        EXPECT_EQ(lists.List(c.kind).count(1), (c.registers ? 1 : 0) + (c.occupied == c.kind && c.occupant == 1));
    }
}

TEST(RunListsTest, GroupActionRunnersAreKeptWithTheirThreadsUntilUnregistered)
{
    TRunLists lists;
    QThread runner;
    ASSERT_TRUE(lists.TryRegister(TRunKind::GD, 4, false, &runner));
    ASSERT_TRUE(lists.TryRegister(TRunKind::GD, 5, false, &runner));
    ASSERT_EQ(lists.GDThreadList.size(), 2);
    EXPECT_EQ(lists.GDThreadList[0].GroupActionId, 4);
    EXPECT_EQ(lists.GDThreadList[0].Runner, &runner);
    // With this second 4 the list is 4, 5, 4; one Unregister has to take out both and leave the 5.
    lists.GDRunList << 4;
    lists.Unregister(TRunKind::GD, 4);
    EXPECT_EQ(lists.GDRunList, QList<int>{5});
    ASSERT_EQ(lists.GDThreadList.size(), 1);
    EXPECT_EQ(lists.GDThreadList[0].GroupActionId, 5);
}

TEST(RunListsTest, UnregisterRemovesEveryOccurrenceOfTheIdOnly)
{
    TRunLists lists;
    // The ids that stay must keep their order, and the same id in the send list must survive.
    lists.RecRunList = {3, 7, 3, 8, 3};
    lists.SendRunList = {3};
    lists.Unregister(TRunKind::Rec, 3);
    EXPECT_EQ(lists.RecRunList, (QList<int>{7, 8}));
    EXPECT_EQ(lists.SendRunList, QList<int>{3});
}

TEST(RunListsTest, StatusItemsPerExchangeWithCodesInAnyCase)
{
    TRunLists lists;
    // A Cyrillic code is included because folding only ASCII letters would not match it in the
    // other case.
    lists.AddStatusItem(1, "ЦБ");
    lists.AddStatusItem(1, "f2");
    lists.AddStatusItem(2, "F2");
    EXPECT_TRUE(lists.HasStatusItem(1, "цб"));
    EXPECT_TRUE(lists.HasStatusItem(1, "F2"));
    EXPECT_FALSE(lists.HasStatusItem(1, "F3"));
    lists.RemoveStatusItems(1);
    EXPECT_FALSE(lists.HasStatusItem(1, "F2"));
    EXPECT_TRUE(lists.HasStatusItem(2, "f2"));
}
