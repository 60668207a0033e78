/*
 * Prepares the sandbox for the archive content tests and gives them ways to build input and
 * inspect results. SetUp creates a program folder with a new settings database and two exchanges,
 * whose ids the tests pass on as sender and receiver. The helpers then make files and archives,
 * and read back archives, folders and shot tables in forms that compare directly. Helpers that
 * meet an unreadable archive record a test failure and return what they have, so the caller runs
 * on.
 */
#include "ContentsFixture.h"

#include "core/storage/ExchangeSettings.h"
#include "core/storage/Moment.h"
#include "core/storage/Query.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

void ContentsTest::SetUp()
{
    SandboxTest::SetUp();
    // The folder must exist before the database file is opened inside it.
    QDir().mkpath(Path("home"));
    programFolder_.emplace(Path("home"));
    db_ = std::make_unique<TSettingsDatabase>(Path("home/bases.db"));
    db_->Open();
    // Has to come before the inserts, which need the tables of the new file.
    db_->Upgrade();
    ExchangeSettings a = NewExchangeSettings();
    a.Name = QStringLiteral("Сторона А");
    sideA_ = InsertExchange(*db_, a);
    ExchangeSettings b = NewExchangeSettings();
    b.Name = QStringLiteral("Сторона Б");
    sideB_ = InsertExchange(*db_, b);
}

// Undoes SetUp in reverse: the database goes while its program folder is still in force.
void ContentsTest::TearDown()
{
    db_.reset();
    programFolder_.reset();
}

QString ContentsTest::MakeFile(const QString& relative, const QByteArray& content, const QDateTime& modified)
{
    const QString path = Path(relative);
    testsupport::WriteFile(path, content);
    QFile file(path);
    // ReadWrite keeps the content just written; WriteOnly alone would truncate it. The time is set
    // last, because writing would move it again.
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    return path;
}

QString ContentsTest::MakeExchangeArchive(const QString& relative, const QString& password)
{
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    TZipArchive zip;
    EXPECT_TRUE(zip.Open(path, TZipArchive::TMode::Create, ZipPasswordBytes(password, "CP1251")));
    EXPECT_TRUE(zip.AddFromMemory(QStringLiteral("1cv7.dat"), QByteArray("exchange data of the infobase\r\n").repeated(50)));
    EXPECT_TRUE(zip.Close()) << zip.LastError().toStdString();
    return path;
}

// Keys are the names as stored in the archive, with their own separators. Of two entries with one
// name the later remains.
QMap<QString, QByteArray> ContentsTest::ArchiveContents(const QString& archive, const QString& password)
{
    QMap<QString, QByteArray> contents;
    TZipArchive zip;
    if (!zip.Open(archive, TZipArchive::TMode::Read, ZipPasswordBytes(password, "CP1251"))) {
        ADD_FAILURE() << zip.LastError().toStdString();
        return contents;
    }
    for (const TZipEntry& entry : zip.Entries()) {
        if (entry.IsFolder())
            continue;
        QByteArray data;
        EXPECT_TRUE(zip.ExtractToMemory(entry, data)) << zip.LastError().toStdString();
        contents.insert(entry.name, data);
    }
    return contents;
}

// Unlike ArchiveContents, this keeps folders, duplicates and the archive's order.
QStringList ContentsTest::EntryNames(const QString& archive)
{
    TZipArchive zip;
    QStringList names;
    if (!zip.Open(archive, TZipArchive::TMode::Read)) {
        ADD_FAILURE() << zip.LastError().toStdString();
        return names;
    }
    for (const TZipEntry& entry : zip.Entries())
        names << entry.name;
    return names;
}

QList<TShotRow> ContentsTest::Rows(const QString& table, int exchangeId)
{
    QList<TShotRow> rows;
    TQuery q(*db_);
    // A table name cannot be a bound value, so it is put into the text. Ordering by id gives the
    // rows in the order they were inserted.
    q.Exec(QStringLiteral("SELECT `File`, `DT`, `Size` FROM `%1` WHERE `Base_id`=%2 ORDER BY `id`").arg(table).arg(exchangeId));
    while (q.Next())
        rows << TShotRow{TextOf(q.Value(0)), TMoment::FromVariant(q.Value(1)).ToDateTime(), q.Value(2).toLongLong()};
    return rows;
}

void ContentsTest::AddRow(const QString& table, int exchangeId, const TShotRow& row)
{
    TQuery q(*db_);
    q.Prepare(QStringLiteral("INSERT INTO `%1` (`Base_id`, `File`, `DT`, `Size`) VALUES (:ID, :F, :DT, :S);").arg(table));
    q.Bind(QStringLiteral("ID"), exchangeId);
    q.Bind(QStringLiteral("F"), row.file);
    q.Bind(QStringLiteral("DT"), TMoment::FromDateTime(row.modified).ToVariant());
    q.Bind(QStringLiteral("S"), row.size);
    q.Exec();
}

QMap<QString, QByteArray> FolderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    // Hidden files are included, so a leftover with a hidden name also shows up in a comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(QDir(folder).relativeFilePath(path), testsupport::ReadFile(path));
    }
    return contents;
}
