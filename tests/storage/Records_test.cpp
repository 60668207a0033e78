/*
 * Writes exchanges, schedule entries, group actions with their items and archive tasks to a
 * settings database, reads them back and compares them field by field. Each test starts from
 * FreshDatabase(), keeps the id an insert returns and puts it into an expected record before
 * comparing. Besides whole-record updates, the tests call narrow writers for single stamps and
 * counters. A second record of the same kind is usually kept beside the first, so that a load or
 * delete reaching too far shows up. The last test covers updates that find no row.
 */
#include "StorageTestSupport.h"

#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/StorageError.h"

#include <functional>

#include <QTime>

namespace {

class RecordsTest : public StorageTest {};

// Leaves id and try_used as the constructor sets them; a test that expects other values fills them
// in itself. Only the owning exchange and the day vary between samples.
ScheduleEntry SampleEntry(int baseId, int day)
{
    ScheduleEntry e;
    e.Base_id = baseId;
    e.Day = day;
    e.Time = TMoment::FromTime(QTime(9, 30));
    e.Type = 2;
    e.WriteIfRead = true;
    e.Interval = 15;
    e.try_count = 3;
    e.TimeBorder = "y";
    e.TimeBorderFrom = TMoment::FromTime(QTime(8, 0));
    e.TimeBorderTo = TMoment::FromTime(QTime(20, 0));
    e.MergeRC = "y";
    e.DaysBorder = "d1d3d5";
    e.PrecTime = "y";
    return e;
}

TEST_F(RecordsTest, ScheduleEntriesOfAnExchange)
{
    TSettingsDatabase& db = FreshDatabase();
    const int base = InsertExchange(db, NewExchangeSettings());
    // The second exchange is there to prove the filter: its single entry must stay out of the
    // first one's list and survive the deletion at the end.
    const int other = InsertExchange(db, NewExchangeSettings());
    ScheduleEntry first = SampleEntry(base, 8);
    first.try_used = 9;   // a new entry starts with no tries, whatever the record says
    const int firstId = InsertScheduleEntry(db, first);
    const int secondId = InsertScheduleEntry(db, SampleEntry(base, 3));
    InsertScheduleEntry(db, SampleEntry(other, 7));

    // Entries come back in the order they were inserted here, day 8 before day 3, so the list is
    // not sorted by Day.
    QList<ScheduleEntry> entries = LoadScheduleEntries(db, base);
    ASSERT_EQ(entries.size(), 2);
    ScheduleEntry expected = SampleEntry(base, 8);
    expected.id = firstId;
    EXPECT_EQ(entries[0], expected);
    EXPECT_EQ(entries[1].id, secondId);
    // The column itself stays NULL after an insert; ReadScheduleTryUsed turns that NULL into 0.
    EXPECT_TRUE(Scalar(db, QStringLiteral("SELECT `try_used` FROM `sync_times` WHERE `id`=%1").arg(firstId)).isNull());

    // The try counter the jobs keep.
    EXPECT_EQ(ReadScheduleTryUsed(db, firstId), 0);
    // The counter is raised by reading and writing back, so two rounds go from 0 to 1 to 2.
    WriteScheduleTryUsed(db, firstId, ReadScheduleTryUsed(db, firstId) + 1);
    WriteScheduleTryUsed(db, firstId, ReadScheduleTryUsed(db, firstId) + 1);
    EXPECT_EQ(ReadScheduleTryUsed(db, firstId), 2);
    // An id without a row also reads as 0, so a caller cannot tell a deleted entry from an unused
    // one by this value.
    EXPECT_EQ(ReadScheduleTryUsed(db, 9999), 0);

    expected.Day = 0;
    expected.try_used = 1;
    expected.DaysBorder = "d7";
    UpdateScheduleEntry(db, firstId, expected);
    EXPECT_EQ(LoadScheduleEntry(db, firstId), expected);

    DeleteScheduleEntry(db, secondId);
    EXPECT_FALSE(LoadScheduleEntry(db, secondId));
    DeleteScheduleEntries(db, base);
    EXPECT_TRUE(LoadScheduleEntries(db, base).isEmpty());
    EXPECT_EQ(LoadScheduleEntries(db, other).size(), 1);
}

TEST_F(RecordsTest, GroupActionsWithTheirItems)
{
    TSettingsDatabase& db = FreshDatabase();
    GroupAction g;
    g.name = "Ночной обмен";
    g.Auto = true;
    g.type = 8;
    g.time = TMoment::FromTime(QTime(23, 0));
    g.Interval = 60;
    g.Period1 = 30;
    g.Period2 = 120;
    g.Start = TMoment(46000.1);
    g.LastDo = TMoment(46000.2);
    const int id = InsertGroupAction(db, g);
    GroupAction other = g;
    other.name = "Архив";
    const int otherId = InsertGroupAction(db, other);

    GroupAction expected = g;
    expected.id = id;
    EXPECT_EQ(LoadGroupAction(db, id), expected);
    QStringList names;
    for (const GroupAction& a : LoadAllGroupActions(db))
        names << a.name;
    // The list is sorted by name: «Архив» comes first although it was inserted second.
    EXPECT_EQ(names, QStringList({"Архив", "Ночной обмен"}));

    // The editor's update leaves the run stamps to the runner.
    GroupAction edited = g;
    edited.name = "Днём";
    edited.Auto = false;
    edited.Start = edited.LastDo = TMoment(1);
    UpdateGroupAction(db, id, edited);
    // Each stamp has a writer of its own that finds the row by id. Halves and quarters of a day
    // are exact in binary, so the comparisons below can demand equal doubles.
    WriteGroupActionStart(db, id, TMoment(46001.5));
    WriteGroupActionLastDo(db, id, TMoment(46001.75));
    const std::optional<GroupAction> loaded = LoadGroupAction(db, id);
    // Must be an ASSERT: the lines below dereference the optional, which is empty when the row is
    // missing.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "Днём");
    EXPECT_FALSE(loaded->Auto);
    EXPECT_EQ(loaded->Start.Days(), 46001.5);
    EXPECT_EQ(loaded->LastDo.Days(), 46001.75);

    // The second value is the id of the owning group action. The items' own ids are known only
    // after the insert and are copied back, otherwise the list comparison below would fail on
    // them.
    GroupActionItem condition{0, id, 5, false, 1, true, TMoment(46000.5)};
    GroupActionItem action{0, id, 6, true, 2, false, TMoment()};
    condition.id = InsertGroupActionItem(db, condition);
    action.id = InsertGroupActionItem(db, action);
    // An item of another group action, which must neither appear in this one's list nor vanish
    // with it.
    const int foreignItem = InsertGroupActionItem(db, GroupActionItem{0, otherId, 5, true, 0, false, TMoment()});
    EXPECT_EQ(LoadGroupActionItems(db, id), QList<GroupActionItem>({condition, action}));
    WriteGroupActionItemLastDo(db, condition.id, TMoment(46002.0));
    EXPECT_EQ(LoadGroupActionItem(db, condition.id)->LastDo.Days(), 46002.0);
    action.Type = 0;
    UpdateGroupActionItem(db, action.id, action);
    EXPECT_EQ(LoadGroupActionItem(db, action.id), action);
    DeleteGroupActionItem(db, action.id);
    EXPECT_EQ(LoadGroupActionItems(db, id).size(), 1);

    // Deleting a group action takes its items along, and only its own.
    DeleteGroupAction(db, id);
    EXPECT_FALSE(LoadGroupAction(db, id));
    EXPECT_TRUE(LoadGroupActionItems(db, id).isEmpty());
    EXPECT_TRUE(LoadGroupActionItem(db, foreignItem));
    DeleteGroupActionItems(db, otherId);
    EXPECT_TRUE(LoadGroupActionItems(db, otherId).isEmpty());
}

// Two samples differ only in Name and in OneSPath, which is built from it: «Склад» gives
// /srv/1c/Склад.
ArchiveTask SampleTask(const QString& name)
{
    ArchiveTask t;
    t.Name = name;
    t.OneSPath = "/srv/1c/" + name;
    t.ArcLogin = "Админ";
    t.ArcPsw = "arc-psw";
    t.StoreType = "f";
    t.ArcPath = "/backup";
    t.FTPHost = "ftp.local";
    t.FTPPort = 2121;
    t.FTPLogin = "ftp-user";
    t.FTPPsw = "ftp-psw";
    t.FTPMode = "p";
    t.FTPFile = "/arc/";
    t.FTPProxyType = 3;
    t.FTPProxyHost = "proxy";
    t.FTPProxyPort = 8080;
    t.FTPProxyLogin = "pu";
    t.FTPProxyPsw = "pp";
    t.ArcAuto = "a";
    t.AutoType = "m";
    t.AutoDay = 7;
    t.AutoDayTime = TMoment::FromTime(QTime(2, 0));
    t.AutoMonthDay = 31;
    t.AutoMonthTime = TMoment::FromTime(QTime(3, 15));
    t.TryCount = 4;
    t.TryUsed = 1;
    t.LastArc = TMoment(45999.0);
    t.AutoCloseOther = true;
    t.AutoClosePause = 300;
    t.HardFreeUsers = true;
    // Text with line breaks, the first at its very start, has to come back unchanged.
    t.Event = "\r\nBeforeEvent=1\r\nBeforeEventEdit=sync";
    t.FTPTLS = "y";
    return t;
}

TEST_F(RecordsTest, ArchiveTasks)
{
    TSettingsDatabase& db = FreshDatabase();
    const int id = InsertArchiveTask(db, SampleTask("Склад"));
    InsertArchiveTask(db, SampleTask("Бухгалтерия"));
    ArchiveTask expected = SampleTask("Склад");
    expected.id = id;
    EXPECT_EQ(LoadArchiveTask(db, id), expected);
    ASSERT_EQ(LoadAllArchiveTasks(db).size(), 2);
    // Sorted by name here too: «Бухгалтерия» was inserted second.
    EXPECT_EQ(LoadAllArchiveTasks(db).first().Name, "Бухгалтерия");

    // The dialog's update keeps the moment of the last archive.
    ArchiveTask edited = SampleTask("Склад-2");
    // A false stamp that the update has to ignore: the row must still hold 45999, which is put
    // into the expected record below.
    edited.LastArc = TMoment(1.0);
    UpdateArchiveTask(db, id, edited);
    edited.id = id;
    edited.LastArc = expected.LastArc;
    EXPECT_EQ(LoadArchiveTask(db, id), edited);

    // Three writers with different reach: this one sets only the counter, WriteArchiveTaskLastArc
    // sets only the stamp and leaves the 3 alone, and WriteArchiveTaskDone sets the stamp and
    // returns the counter to 0.
    WriteArchiveTaskTryUsed(db, id, 3);
    EXPECT_EQ(LoadArchiveTask(db, id)->TryUsed, 3);
    WriteArchiveTaskLastArc(db, id, TMoment(46010.5));
    EXPECT_EQ(LoadArchiveTask(db, id)->LastArc.Days(), 46010.5);
    EXPECT_EQ(LoadArchiveTask(db, id)->TryUsed, 3);
    WriteArchiveTaskDone(db, id, TMoment(46011.5));
    EXPECT_EQ(LoadArchiveTask(db, id)->LastArc.Days(), 46011.5);
    EXPECT_EQ(LoadArchiveTask(db, id)->TryUsed, 0);

    DeleteArchiveTask(db, id);
    EXPECT_FALSE(LoadArchiveTask(db, id));
    EXPECT_EQ(LoadAllArchiveTasks(db).size(), 1);
}

} // namespace

namespace {

TEST_F(RecordsTest, UpdatingARecordThatWasDeletedIsAnError)
{
    TSettingsDatabase& db = FreshDatabase();
    // Each label goes with a call that runs only in the loop below. The database is new, so no
    // table has a row 41.
    const std::pair<const char*, std::function<void()>> updates[] = {
        {"exchange", [&] { UpdateExchange(db, 41, NewExchangeSettings()); }},
        {"schedule entry", [&] { UpdateScheduleEntry(db, 41, ScheduleEntry()); }},
        {"group action", [&] { UpdateGroupAction(db, 41, GroupAction()); }},
        {"group action item", [&] { UpdateGroupActionItem(db, 41, GroupActionItem()); }},
        {"archive task", [&] { UpdateArchiveTask(db, 41, ArchiveTask()); }},
    };
    for (const auto& [what, update] : updates) {
        try {
            update();
            // Records the failure without leaving the test, so the remaining kinds are still
            // tried.
            ADD_FAILURE() << what << ": no error";
        } catch (const TStorageError& e) {
            EXPECT_TRUE(e.Message().contains("нет записи с кодом 41")) << what << ": " << e.what();
        }
    }
    // An update that changes nothing on an existing row is not an error.
    const int id = InsertExchange(db, NewExchangeSettings());
    EXPECT_NO_THROW(UpdateExchange(db, id, NewExchangeSettings()));
    EXPECT_NO_THROW(UpdateExchange(db, id, NewExchangeSettings()));
}

} // namespace
