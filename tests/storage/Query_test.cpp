#include "StorageTestSupport.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/Query.h"
#include "core/storage/StorageError.h"

namespace {

class QueryTest : public StorageTest {};

TEST_F(QueryTest, ErrorsCarryTheDriverTextAndTheStatement)
{
    TSettingsDatabase& db = FreshDatabase();
    TQuery q(db);
    try {
        q.Exec("SELECT `NoSuchColumn` FROM `bases`");
        FAIL() << "the statement should have failed";
    } catch (const TStorageError& e) {
        const QString message = e.Message();
        EXPECT_TRUE(message.startsWith("Ошибка")) << e.what();
        EXPECT_TRUE(message.contains("no such column")) << e.what();
        EXPECT_TRUE(message.contains("SELECT `NoSuchColumn` FROM `bases`")) << e.what();
        // The message contains Cyrillic text, so what() has to carry it as UTF-8 for both forms to
        // agree.
        EXPECT_EQ(QString::fromUtf8(e.what()), message);
    }

    TQuery insert(db);
    insert.Prepare("INSERT INTO `file_shot` (`Base_id`, `File`) VALUES (:id, :f)");
    // A name can be bound with or without its leading colon. The bases table is empty, so id 12345
    // breaks the foreign key; SQLite enforces that only when the connection has switched foreign
    // keys on.
    insert.Bind(":id", 12345);
    insert.Bind("f", "secret-password");
    try {
        insert.Exec();
        FAIL() << "the foreign key should have refused the row";
    } catch (const TStorageError& e) {
        EXPECT_TRUE(e.Message().contains("FOREIGN KEY")) << e.what();
        // The statement may appear in the message because it holds placeholders only. Bound values
        // can be passwords, so they must stay out of it.
        EXPECT_FALSE(e.Message().contains("secret-password")) << e.what();
    }
    // After the failed statement q has no current row, so reading must throw instead of returning
    // something that would pass for NULL.
    EXPECT_THROW(q.Value("Name"), TStorageError);
}

TEST_F(QueryTest, ColumnsAreFoundWhateverTheirLetterCase)
{
    TSettingsDatabase& db = FreshDatabase();
    InsertExchange(db, NewExchangeSettings());
    TQuery q(db);
    q.Exec("SELECT * FROM `Bases` WHERE `id`=1");
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value("name").toString(), "Новый обмен");
    EXPECT_EQ(q.Value("RECFTPPORT").toString(), "21");
    EXPECT_TRUE(q.HasColumn("recftpfile"));
    EXPECT_FALSE(q.HasColumn("NoSuchColumn"));
    EXPECT_FALSE(q.Next());
}

TEST_F(QueryTest, TransactionRollsBackWhenLeftAndNestsOtherWrites)
{
    TSettingsDatabase& db = FreshDatabase();
    {
        TTransaction outer(db);
        InsertExchange(db, NewExchangeSettings());   // its own transaction nests inside
        // Seeing the row inside the open transaction proves that the insert ran, so the later
        // count of 0 can only come from the rollback.
        EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM `bases`").toInt(), 1);
    }
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM `bases`").toInt(), 0);
    {
        TTransaction outer(db);
        {
            // Leaving inner without Commit undoes its own insert and nothing else: outer stays
            // usable, commits, and one row remains. SQLite refuses a BEGIN inside an open
            // transaction, so an inner level cannot simply start another one.
            TTransaction inner(db);
            TQuery(db).Exec("INSERT INTO `gd` (`name`) VALUES ('inner, left')");
        }
        TQuery(db).Exec("INSERT INTO `gd` (`name`) VALUES ('outer')");
        outer.Commit();
    }
    TQuery q(db);
    q.Exec("SELECT `name` FROM `gd`");
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(0).toString(), "outer");
    EXPECT_FALSE(q.Next());
    // After the transactions the connection writes on its own again; the
    // rolled-back exchange left no trace, not even its id.
    EXPECT_EQ(InsertExchange(db, NewExchangeSettings()), 1);
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM `bases`").toInt(), 1);
}

TEST(NullTolerantReaders, ReadNullAsEmptyZeroOrFalse)
{
    EXPECT_EQ(TextOf(QVariant()), "");
    EXPECT_EQ(IntOf(QVariant()), 0);
    EXPECT_FALSE(BoolOf(QVariant()));
    // Spaces around a number are ignored, and text that is not a number gives 0 instead of an
    // error.
    const std::pair<QVariant, int> ints[] = {{7, 7}, {"12", 12}, {" 5 ", 5}, {3.0, 3}, {"x", 0}, {-1, -1}};
    for (const auto& [value, expected] : ints)
        EXPECT_EQ(IntOf(value), expected) << value.toString().toStdString();
    // A negative number counts as true. Text is judged by its content, so "0" is false although
    // the string is not empty.
    const std::pair<QVariant, bool> bools[] = {{1, true}, {0, false}, {-1, true}, {"1", true},
                                                {"0", false}, {"true", true}, {"", false}};
    for (const auto& [value, expected] : bools)
        EXPECT_EQ(BoolOf(value), expected) << value.toString().toStdString();
}

} // namespace
