/*
 * Tests the database file and its connections: creating it with private permissions, refusing
 * files that cannot be used, reporting a lock held by another program, compacting, and working
 * from several threads. Open() and Upgrade() report trouble by throwing TStorageError, while
 * Compact() returns the message as a string, empty on success. The refusal tests compare the
 * file's bytes before and after, so an attempt to open must not alter what it rejects. In the
 * thread tests one TSettingsDatabase is shared, and Connection() gives each thread a connection of
 * its own.
 */
#include "StorageTestSupport.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/Query.h"
#include "core/storage/StorageError.h"
#include "platform/ThreadEnd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QThread>

using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class SettingsDatabaseTest : public StorageTest {};

// The execute bit is needed for folders: without it the owner could not reach the files inside.
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Opens and upgrades with an object of its own on each call and gives the refusal's message, empty
// when both steps succeeded. Only TStorageError is turned into text; another exception would fail
// the test.
QString OpenError(const QString& path)
{
    TSettingsDatabase db(path);
    try {
        db.Open();
        db.Upgrade();
    } catch (const TStorageError& e) {
        return e.Message();
    }
    return {};
}

TEST_F(SettingsDatabaseTest, MissingFileIsCreatedPrivateWithTheBaseTables)
{
    // Characters that mean something in a file URI must not change the path.
    const QString folder = Path("home/Кворвандел 1#%3F?");
    // Neither home nor the folder in it is created by the test; Open() has to make them.
    const QString path = folder + "/bases.db";
    TSettingsDatabase db(path);
    db.Open();
    // Qt also reports the rights of the current user, which repeat the owner's; they are masked
    // out so that the rest must be exactly read and write for the owner, with nothing for group or
    // others.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFileInfo(folder).permissions() & kOwnerOnly, kOwnerOnly);
    EXPECT_FALSE(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
    // These four exist after Open() alone; Upgrade() is not called here.
    for (const char* table : {"bases", "sync_times", "gd", "gd_items"})
        EXPECT_FALSE(TableColumns(db, table).isEmpty()) << table;
    // No temporary file is left beside it.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name.startsWith("bases.db")) << name.toStdString();
    // If # or ? had cut the path short, a second entry with the shortened name would lie here.
    EXPECT_EQ(QDir(Path("home")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_EQ(Scalar(db, "PRAGMA journal_mode").toString(), "wal");
    // SQLite leaves foreign keys off by default and keeps the setting per connection, so it has to
    // be switched on for each new one.
    EXPECT_EQ(Scalar(db, "PRAGMA foreign_keys").toInt(), 1);
}

TEST_F(SettingsDatabaseTest, ExistingFileReadableByOthersIsMadePrivate)
{
    BuildOldestDatabase(DbPath());
    ASSERT_FALSE(HasFatalFailure());
    QFile::setPermissions(DbPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther);
    TSettingsDatabase db(DbPath());
    db.Open();
    EXPECT_FALSE(QFileInfo(DbPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

// Files and folders that must be refused with a clear message, untouched.
struct TRefusedCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* what;
    QByteArray content;                  // empty: an oldest-version database
    QFileDevice::Permissions filePermissions;
    QFileDevice::Permissions folderPermissions;
    // A part of the expected message; Open() and Compact() must both give it.
    const char* message;
};

class RefusedFileTest : public StorageTest, public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(RefusedFileTest, ClearErrorAndFileUntouched)
{
    const TRefusedCase& c = GetParam();
    const QString folder = Path("data");
    const QString path = folder + "/bases.db";
    QDir().mkpath(folder);
    if (c.content.isEmpty())
        BuildOldestDatabase(path);
    else
        WriteFile(path, c.content);
    ASSERT_FALSE(HasFatalFailure());
    // Taken before the permissions are narrowed, as the reference for the comparison at the end.
    const QByteArray before = ReadFile(path);
    QFile::setPermissions(path, c.filePermissions);
    QFile::setPermissions(folder, c.folderPermissions);

    const QString error = OpenError(path);
    // Compact() is called without Open(), so it has to make the same checks on its own.
    TSettingsDatabase db(path);
    const QString compactError = db.Compact();

    // Restored before the first check, so that the folder can be listed and cleaned up whatever
    // the outcome. The folder comes first, as the file is reached through it.
    QFile::setPermissions(folder, kOwnerOnly);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
    EXPECT_TRUE(compactError.contains(QString::fromUtf8(c.message))) << compactError.toStdString();
    EXPECT_EQ(ReadFile(path), before);
    // Nothing may be left beside the file either: no journal, WAL or temporary copy.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"bases.db"}));
}

const auto kReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const auto kReadOnly = QFileDevice::ReadOwner;
// The folder can be entered and listed, but no file can be created in it.
const auto kFolderReadOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;

// The byte strings with a zero inside are given their length, otherwise they would end at that
// zero. The damaged case has the 16-byte header of a real SQLite file followed by junk, so looking
// at the header alone would not be enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Storage, RefusedFileTest,
    ::testing::Values(
        TRefusedCase{"text", QByteArray("[Main]\nPathTo1C=/opt/1c\n" + QByteArray(4096, 'x')), kReadWrite, kOwnerOnly,
                     "не является базой настроек"},
        TRefusedCase{"zip", QByteArray("PK\x03\x04", 4) + QByteArray(2000, '\0'), kReadWrite, kOwnerOnly,
                     "не является базой настроек"},
        TRefusedCase{"damaged", QByteArray("SQLite format 3\0", 16) + QByteArray(8192, '\x7f'), kReadWrite,
                     kOwnerOnly, "не является базой настроек"},
        TRefusedCase{"readOnlyFile", {}, kReadOnly, kOwnerOnly, "только для чтения"},
        TRefusedCase{"readOnlyFolder", {}, kReadWrite, kFolderReadOnly, "недоступна для записи"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SettingsDatabaseTest, MissingFileInReadOnlyFolderIsNotCreated)
{
    QDir().mkpath(Path("ro"));
    QFile::setPermissions(Path("ro"), kFolderReadOnly);
    const QString error = OpenError(Path("ro/bases.db"));
    // Made writable again before the checks, so that the folder can be removed afterwards.
    QFile::setPermissions(Path("ro"), kOwnerOnly);
    EXPECT_TRUE(error.contains("недоступна для записи")) << error.toStdString();
    EXPECT_TRUE(QDir(Path("ro")).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(SettingsDatabaseTest, FileWithoutBaseTablesIsRefused)
{
    {
        // The file is made through a plain Qt connection under its own name, past
        // TSettingsDatabase, which would have created the base tables.
        const QString name = "other-program";
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", name);
        other.setDatabaseName(DbPath());
        ASSERT_TRUE(other.open());
        QSqlQuery(other).exec("CREATE TABLE `notes` (`id` INTEGER, `text` TEXT)");
        other.close();
        // The handle must be dropped before removeDatabase(), which otherwise warns that the
        // connection is still in use.
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    const QByteArray before = ReadFile(DbPath());
    const QString error = OpenError(DbPath());
    const QString compactError = TSettingsDatabase(DbPath()).Compact();
    EXPECT_TRUE(error.contains("нет таблицы «bases»")) << error.toStdString();
    EXPECT_TRUE(compactError.contains("нет таблицы «bases»")) << compactError.toStdString();
    EXPECT_EQ(ReadFile(DbPath()), before);
}

TEST_F(SettingsDatabaseTest, EmptyFileBecomesANewDatabase)
{
    // A file of zero bytes counts as new, not as foreign: it gets its tables, and the first
    // exchange gets id 1.
    WriteFile(DbPath(), {});
    TSettingsDatabase db(DbPath());
    db.Open();
    db.Upgrade();
    EXPECT_EQ(InsertExchange(db, NewExchangeSettings()), 1);
}

TEST_F(SettingsDatabaseTest, DatabaseHeldByAnotherProgramIsReported)
{
    REQUIRE_TOOL("/usr/bin/python3");
    BuildOldestDatabase(DbPath());
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray before = ReadFile(DbPath());
    ChildProcess holder;
    // With isolation_level=None the script's BEGIN EXCLUSIVE runs exactly as written. The flush
    // sends the word at once, and the sleep keeps the lock for far longer than the test needs.
    ASSERT_TRUE(holder.Start("/usr/bin/python3",
                             {"-c",
                              "import sqlite3, sys, time\n"
                              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                              "c.execute('BEGIN EXCLUSIVE')\n"
                              "print('locked', flush=True)\n"
                              "time.sleep(120)\n",
                              DbPath()}));
    QElapsedTimer waited;
    waited.start();
    // Waits up to about ten seconds for the word; opening earlier could succeed before the lock is
    // taken.
    while (!holder.Output().contains("locked") && waited.elapsed() < 10000)
        holder.Process().waitForReadyRead(100);
    ASSERT_TRUE(holder.Output().contains("locked")) << holder.Output().toStdString();

    const QString error = OpenError(DbPath());
    EXPECT_TRUE(error.contains("занята другой программой")) << error.toStdString();
    holder.Stop();
    EXPECT_EQ(ReadFile(DbPath()), before);
    // Once the other program lets go, the same file opens normally.
    EXPECT_EQ(OpenError(DbPath()), "");
}

TEST_F(SettingsDatabaseTest, CompactKeepsTheDataAndShrinksTheFile)
{
    TSettingsDatabase& db = FreshDatabase();
    ExchangeSettings s = NewExchangeSettings();
    // Forty rows of 20000 characters make about 800000, of which one row is kept, so the space to
    // win back is plain to see.
    s.InjSendExc = QString(20000, 'x');
    QList<int> ids;
    for (int i = 0; i < 40; ++i)
        ids << InsertExchange(db, s);
    for (int i = 1; i < ids.size(); ++i)
        DeleteExchange(db, ids[i]);
    // Moves the write-ahead log into the main file and empties it; otherwise the size measured
    // next could leave out pages still in the log.
    TQuery(db).Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const qint64 sizeBefore = QFileInfo(DbPath()).size();

    EXPECT_EQ(db.Compact(), "");
    EXPECT_LT(QFileInfo(DbPath()).size(), sizeBefore);
    const std::optional<ExchangeSettings> kept = LoadExchange(db, ids[0]);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->InjSendExc.size(), 20000);
    // Compacting a missing file is no error and must not create it.
    EXPECT_EQ(TSettingsDatabase(Path("nothing-here.db")).Compact(), "");
    EXPECT_FALSE(QFileInfo::exists(Path("nothing-here.db")));
}

TEST_F(SettingsDatabaseTest, EachThreadHasItsOwnConnectionReleasedAtItsEnd)
{
    TSettingsDatabase& db = FreshDatabase();
    const QString mainName = db.Connection().connectionName();
    // Filled by the worker and read only after wait() has returned, so no lock is needed.
    QString workerName;
    bool workerSawRow = false;
    const int id = InsertExchange(db, NewExchangeSettings());
    std::unique_ptr<QThread> worker(QThread::create([&] {
        workerName = db.Connection().connectionName();
        WriteExchangeStamp(db, id, "LastDoRead", TMoment(46000.25));
        workerSawRow = LoadExchange(db, id).has_value();
        MarkThreadEnd(QThread::currentThread());
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    TakeThreadEnd(worker.get());

    EXPECT_TRUE(workerSawRow);
    EXPECT_NE(workerName, mainName);
    // Qt's list of connections has lost the worker's name, so its connection went away with the
    // thread, while the main thread's is still there.
    EXPECT_FALSE(QSqlDatabase::contains(workerName));
    EXPECT_TRUE(QSqlDatabase::contains(mainName));
    EXPECT_EQ(ReadExchangeStamp(db, id, "LastDoRead").Days(), 46000.25);
}

TEST_F(SettingsDatabaseTest, ManyThreadsWriteTheirStampsWithoutLosingAny)
{
    TSettingsDatabase& db = FreshDatabase();
    QList<int> ids;
    for (int i = 0; i < 8; ++i)
        ids << InsertExchange(db, NewExchangeSettings());
    std::vector<std::unique_ptr<QThread>> threads;
    // Counted from several threads, hence atomic; the threads only count, and the main thread does
    // the checking.
    std::atomic<int> failures = 0;
    for (int i = 0; i < ids.size(); ++i) {
        // The index is captured by value, as the loop changes it while the threads run.
        threads.emplace_back(QThread::create([&, i] {
            try {
                for (int round = 1; round <= 20; ++round)
                    WriteExchangeStamp(db, ids[i], "LastDoWrite", TMoment(i * 1000 + round));
            } catch (const TStorageError&) {
                ++failures;
            }
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        ASSERT_TRUE(t->wait(60000));
    EXPECT_EQ(failures, 0);
    // Each thread leaves its last round in its own row: the one with index 3 ends at 3020. A lost
    // or misplaced write gives another number.
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ReadExchangeStamp(db, ids[i], "LastDoWrite").Days(), i * 1000 + 20);
}

TEST_F(SettingsDatabaseTest, WritingWhileGoingThroughAResultSurvivesOtherThreadsWrites)
{
    TSettingsDatabase& db = FreshDatabase();
    for (int i = 0; i < 3; ++i)
        InsertExchange(db, NewExchangeSettings());
    // Stays open during the writes below. In WAL mode a connection still reading an older state is
    // refused when it tries to write after another one has committed, so going through a result
    // must not hold such a state.
    TQuery rows(db);
    rows.Exec("SELECT `ID` FROM `bases` ORDER BY `ID`");
    ASSERT_TRUE(rows.Next());
    // Another job writes between this thread's read and its writes.
    std::unique_ptr<QThread> other(QThread::create([&] { WriteExchangeStamp(db, 3, "LastDo", TMoment(7)); }));
    // The other thread finishes completely before this one writes, which makes the order the same
    // in each run.
    other->start();
    ASSERT_TRUE(other->wait(30000));
    int written = 0;
    do {
        EXPECT_NO_THROW(WriteExchangeStamp(db, rows.Value(0).toInt(), "LastDoRead", TMoment(46000)));
        ++written;
    } while (rows.Next());
    EXPECT_EQ(written, 3);
    // Counted in the table as well, since three calls without an error would not prove that three
    // different rows were written.
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM `bases` WHERE `LastDoRead`=46000").toInt(), 3);
}

TEST_F(SettingsDatabaseTest, ConnectionOfADeletedFileDoesNotRecreateIt)
{
    TSettingsDatabase& db = FreshDatabase();
    // The fixture lets go of its object before the file is removed, so the new one below has to
    // connect by itself.
    db_.reset();
    QFile::remove(DbPath());
    TSettingsDatabase again(DbPath());
    // SQLite by default creates a file that is missing, so Connection() without a prior Open() has
    // to throw instead of leaving an empty database behind.
    EXPECT_THROW(again.Connection(), TStorageError);
    EXPECT_FALSE(QFileInfo::exists(DbPath()));
    (void)db;
}

} // namespace
