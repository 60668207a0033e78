#include "ContentsFixture.h"

#include "SmallFileSystem.h"
#include "core/engine/history/History.h"

#include "core/engine/contents/InjectedFiles.h"
#include "core/engine/contents/ReceivedList.h"
#include "platform/DurableFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// An archive holding the given entries, as a peer would send it.
QString ArchiveOf(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QFile::remove(path);
    TZipArchive zip;
    EXPECT_TRUE(zip.Open(path, TZipArchive::TMode::Create));
    EXPECT_TRUE(zip.AddFromMemory("1cv7.dat", "data"));
    for (const auto& [name, data] : entries)
        EXPECT_TRUE(zip.AddFromMemory(name, data)) << zip.LastError().toStdString();
    EXPECT_TRUE(zip.Close()) << zip.LastError().toStdString();
    return path;
}

// Every file below folder, hidden ones too, relative with "/".
QStringList AllFiles(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

qint64 DeadProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QByteArray Incompressible(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(11);
    random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

} // namespace

// A peer's list of a million lines is read line by line: the first 100,000
// are recorded, the rest is refused with one line, and the entry is gone.
TEST_F(ContentsTest, AMillionLineReceivedListIsReadInBoundedMemory)
{
    QByteArray list;
    list.reserve(40 << 20);
    for (int i = 0; i < 1000000; ++i)
        list += "docs\\f" + QByteArray::number(i) + ".txt;05.03.2026 09:01:02;" + QByteArray::number(i) + "\r\n";
    const QString archive = ArchiveOf(Path("ab.zip"), {{"InjFileList.txt", list}});
    list.clear();

    ReadReceivedList(job_, *db_, sideA_, archive, QString());

    EXPECT_EQ(Rows("file_shot", sideA_).size(), 100000);
    EXPECT_EQ(job_.ErrorTexts(), QStringList{"Ошибка! В списке полученных файлов \"InjFileList.txt\" больше 100000 строк, "
                                         "остальные строки не прочитаны"});
    EXPECT_FALSE(EntryNames(archive).contains("InjFileList.txt"));
}

// Unreadable lines are reported, the first twenty one by one and the rest in
// one line; a line longer than any path is cut short in the report.
TEST_F(ContentsTest, UnreadableListLinesAreReportedWithinBounds)
{
    QByteArray list = "good.txt;05.03.2026 09:01:02;1\r\n";
    for (int i = 0; i < 30; ++i)
        list += "bad line " + QByteArray::number(i) + "\r\n";
    list += QByteArray(100 * 1024, 'x') + ";05.03.2026 09:01:02;1\r\n";
    list += "last.txt;05.03.2026 09:01:02;2";
    const QString archive = ArchiveOf(Path("ab.zip"), {{"InjFileList.txt", list}});

    ReadReceivedList(job_, *db_, sideA_, archive, QString());

    const QList<TShotRow> rows = Rows("file_shot", sideA_);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].file, "good.txt");
    EXPECT_EQ(rows[1].file, "last.txt");
    const QStringList errors = job_.ErrorTexts();
    ASSERT_EQ(errors.size(), 21);
    EXPECT_TRUE(errors[0].contains("строка 2 ") && errors[0].contains("\"bad line 0\"")) << errors[0].toStdString();
    EXPECT_EQ(errors[20], "Ошибка! Не читаются ещё 11 строк списка полученных файлов \"InjFileList.txt\"");
}

// Staging files that a killed extraction left (in this version's form, of a
// process that is gone, and in the earlier versions' form) are removed when
// the next extraction into that folder starts; files of others stay.
TEST_F(ContentsTest, TheNextExtractionRemovesStaleStagingFiles)
{
    const qint64 dead = DeadProcessId();
    const QString mine = TemporaryFileName(::getpid(), "live");
    MakeFile("in/" + TemporaryFileName(dead, "k2j4"), "half");
    MakeFile("in/docs/" + TemporaryFileName(dead, "z9"), "half");
    MakeFile("in/docs/.report.ert.1k3x9z.part", "half of an earlier version");
    MakeFile("in/" + mine, "being written");
    MakeFile("in/own.part", "someone's file");
    const QString archive = ArchiveOf(Path("ab.zip"), {{"Inj\\docs\\a.txt", "a"}});

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString());

    EXPECT_EQ(AllFiles(Path("in")), (QStringList{mine, "docs/a.txt", "own.part"}));
    EXPECT_TRUE(job_.Texts().filter("Удалены временные файлы прерванного извлечения").size() == 1) << job_.Dump();
}

// A 249-byte entry name is received: its staging name no longer grows with
// it. Names with control characters are refused and nothing is created.
TEST_F(ContentsTest, LongNamesArriveAndControlCharactersAreRefused)
{
    const QString name249 = QString(122, u'ж') + "a.txt"; // 244 + 5 = 249 bytes
    ASSERT_EQ(name249.toUtf8().size(), 249);
    const QString archive = ArchiveOf(Path("ab.zip"), {{"Inj\\" + name249, "long"},
                                                         {"Inj\\a\r\n10:00:00[B] - b.txt", "forged"},
                                                         {"Inj\\c\x1B[31m.txt", "escape"}});

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString());

    EXPECT_EQ(AllFiles(Path("in")), QStringList{name249});
    EXPECT_EQ(ReadFile(Path("in/") + name249), "long");
    const QStringList errors = job_.ErrorTexts();
    ASSERT_EQ(errors.size(), 2) << job_.Dump();
    for (const QString& error : errors)
        EXPECT_TRUE(error.contains("управляющие символы")) << error.toStdString();
    // The forged name stays inside its one history line.
    EXPECT_TRUE(errors[0].contains("a\\r\\n10:00:00[B] - b.txt")) << errors[0].toStdString();
    for (const QString& error : errors)
        EXPECT_FALSE(VisibleControls(error).contains(u'\n')) << error.toStdString();
}

// On a disk that fills midway the files that fit are put in place and
// recorded; the one that does not fit keeps its old content, is not recorded
// and says so; nothing half-written stays.
TEST_F(ContentsTest, AFullDiskKeepsTheFileThatDoesNotFit)
{
    SmallFileSystem disk(128 * 1024);
    REQUIRE_MOUNTED(disk);
    WriteFile(disk.Path("in/big.bin"), "old big");
    const QString archive = ArchiveOf(Path("ab.zip"), {{"Inj\\small.txt", "small"}, {"Inj\\big.bin", Incompressible(256 * 1024)}});

    ExtractInjectedFiles(job_, *db_, sideB_, archive, disk.Path("in/"), QString(), QString());

    EXPECT_EQ(AllFiles(disk.Path("in")), (QStringList{"big.bin", "small.txt"}));
    EXPECT_EQ(ReadFile(disk.Path("in/big.bin")), "old big");
    EXPECT_EQ(ReadFile(disk.Path("in/small.txt")), "small");
    const QList<TShotRow> rows = Rows("file_shot2", sideB_);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].file, "small.txt");
    const QStringList errors = job_.ErrorTexts();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(disk.Path("in/big.bin"))) << errors[0].toStdString();
}
