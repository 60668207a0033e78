#include "StorageTestSupport.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/Query.h"
#include "core/storage/RecordCopies.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/StorageError.h"

#include <functional>

namespace {

class RecordCopiesTest : public StorageTest {};

int Rows(TSettingsDatabase& db, const QString& table)
{
    // SQLite cannot bind a table name as a parameter, so it is put into the text; callers pass
    // only fixed names.
    return Scalar(db, QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(table)).toInt();
}

TEST_F(RecordCopiesTest, ARowThatIsGoneIsNotCopiedAndNothingIsWritten)
{
    TSettingsDatabase& db = FreshDatabase();
    const struct {
        QString table;
        std::function<int(TSettingsDatabase&, int)> copy;
    } cases[] = {
        {QStringLiteral("bases"), CopyExchange},
        {QStringLiteral("arcs"), CopyArchiveTask},
        {QStringLiteral("gd"), CopyGroupAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        EXPECT_THROW(c.copy(db, 42), TStorageError);
        EXPECT_EQ(Rows(db, c.table), 0);
    }
}

// The exchange and its schedule entries are copied in one transaction: when
// an entry cannot be written, no half copy without its schedule is left.
TEST_F(RecordCopiesTest, AFailedScheduleEntryLeavesNoCopyOfTheExchange)
{
    TSettingsDatabase& db = FreshDatabase();
    ExchangeSettings s = NewExchangeSettings();
    s.Name = QStringLiteral("Касса");
    const int source = InsertExchange(db, s);
    ScheduleEntry e;
    e.Base_id = source;
    e.Day = 7;
    InsertScheduleEntry(db, e);
    // The trigger refuses inserts into sync_times from here on, so it has to come after the source
    // entry is written. The copy then fails on its schedule entry, and the one row in each table
    // is the source.
    TQuery(db).Exec(QStringLiteral(
        "CREATE TRIGGER `refuse` BEFORE INSERT ON `sync_times` BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));

    EXPECT_THROW(CopyExchange(db, source), TStorageError);
    EXPECT_EQ(Rows(db, QStringLiteral("bases")), 1);
    EXPECT_EQ(Rows(db, QStringLiteral("sync_times")), 1);
}

TEST_F(RecordCopiesTest, AGroupActionWithoutItemsIsCopiedAlone)
{
    TSettingsDatabase& db = FreshDatabase();
    GroupAction g;
    g.name = QStringLiteral("Утро");
    g.Period2 = 30;
    const int source = InsertGroupAction(db, g);
    const int copy = CopyGroupAction(db, source);
    EXPECT_NE(copy, source);
    const GroupAction copied = *LoadGroupAction(db, copy);
    // The copy's name is the source name behind a fixed prefix, which tells the two apart in a
    // list; Period2 is carried over unchanged.
    EXPECT_EQ(copied.name, QStringLiteral("Новая на основе: Утро"));
    EXPECT_EQ(copied.Period2, 30);
    EXPECT_EQ(Rows(db, QStringLiteral("gd_items")), 0);
}

} // namespace
