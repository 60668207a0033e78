/*
 * Exercises TZipArchive from writing to reading: round trips checked by unzip, 7-Zip and Python,
 * name encodings, large files, deletion and replacement, and failures such as a full disk, a
 * killed process, damaged bytes, false sizes and names that lead out of the folder. Most tests
 * write an archive in an inner block, where Close() puts it on disk, and open it afterwards with a
 * second object. The failure tests also look at what is left in the folder: the old file must be
 * unchanged and no temporary file may remain.
 */
#include "SmallFileSystem.h"
#include "TestSupport.h"
#include "ZipTestTools.h"

#include "core/engine/zip/ZipArchive.h"
#include "platform/CodePage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using namespace ziptest;

namespace {

// An even second, as zip keeps times in steps of two; an odd one would not compare equal after
// reading back.
const QDateTime Stamp(QDate(2024, 3, 5), QTime(14, 7, 8), Qt::LocalTime);

// Hashes a file by streaming it through the device, so large files are not held in memory. A file
// that cannot be opened or read gives an empty array.
QByteArray Sha(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// One password to run the round trip with; the label names the test, and an empty password means
// an archive without encryption.
struct TPasswordCase {
    const char* label;
    QString password;
};

class ZipRoundTrip : public SandboxTest, public ::testing::WithParamInterface<TPasswordCase> {};

} // namespace

// What the layer writes, the layer, Info-ZIP and 7-Zip read back, with the
// password turned into bytes as a Windows peer does (CP1251).
TEST_P(ZipRoundTrip, WrittenArchiveReadsBackAndTestsCleanWithPeerTools)
{
    // The same bytes serve the writer, the reader and unzip, so a difference in encoding cannot
    // creep in between them.
    const QByteArray password = ZipPasswordBytes(GetParam().password, "CP1251");
    const QString zipPath = Path("out.zip");
    WriteFile(Path("src/data.bin"), QByteArray(100000, 'x') + "tail");
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(zipPath, TZipArchive::TMode::Create, password)) << zip.LastError().toStdString();
        ASSERT_TRUE(zip.AddFromMemory("1Cv77Dld.id", "header", Stamp));
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("quorvandellogs\\Журнал.txt"), "log", Stamp));
        ASSERT_TRUE(zip.AddFromFile("Inj\\docs\\data.bin", Path("src/data.bin"), Stamp));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(zipPath, TZipArchive::TMode::Read, password));
    const QList<TZipEntry> entries = zip.Entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[1].name, QStringLiteral("quorvandellogs\\Журнал.txt"));
    // The name is split after its last separator, which stays with the path: "Inj\\docs\\" and
    // "data.bin".
    EXPECT_EQ(entries[2].path, QStringLiteral("Inj\\docs\\"));
    EXPECT_EQ(entries[2].fileName, QStringLiteral("data.bin"));
    // 100000 bytes of "x" and the 4 of "tail".
    EXPECT_EQ(entries[2].size, 100004);
    for (const TZipEntry& entry : entries) {
        EXPECT_EQ(entry.modified, Stamp) << entry.name.toStdString();
        EXPECT_EQ(entry.encrypted, !password.isEmpty());
        // Must hold without a password too: an entry that is not encrypted counts as opened.
        EXPECT_TRUE(zip.PasswordOpens(entry));
    }
    QByteArray data;
    ASSERT_TRUE(zip.ExtractToMemory(entries[2], data)) << zip.LastError().toStdString();
    EXPECT_EQ(data, QByteArray(100000, 'x') + "tail");
    // The lookup ignores case, also in Cyrillic, and takes "/" for "\\".
    const auto log = zip.Find(QStringLiteral("QUORVANDELLOGS/журнал.TXT"));
    ASSERT_TRUE(log.has_value());
    ASSERT_TRUE(zip.ExtractToMemory(*log, data));
    EXPECT_EQ(data, "log");

    REQUIRE_TOOL("unzip");
    // unzip -t unpacks each entry and compares its checksum without writing files.
    const TToolRun unzip = RunWithPassword("unzip -t -P \"$PW\" out.zip", password, Path());
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();
    // 7-Zip takes its password as text of the locale (UTF-8 here) and cannot
    // be handed the CP1251 bytes of a Cyrillic password.
    if (QString::fromUtf8(password) == GetParam().password) {
        // Reached with no password and with the ASCII one. The CP1251 bytes of the Cyrillic
        // password are not valid UTF-8, so they do not decode back to its text.
        REQUIRE_TOOL("7z");
        const TToolRun sevenZip = RunWithPassword("7z t -p\"$PW\" out.zip", password, Path());
        EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, ZipRoundTrip,
                         ::testing::Values(TPasswordCase{"None", QString()}, TPasswordCase{"Ascii", "s3cret"},
                                           TPasswordCase{"Cyrillic", QStringLiteral("Пароль№1")}),
                         [](const auto& info) { return std::string(info.param.label); });

class ZipArchiveTest : public SandboxTest {};

TEST_F(ZipArchiveTest, ReadsArchiveMadeByInfoZipAndRefusesWrongPassword)
{
    REQUIRE_TOOL("zip");
    WriteFile(Path("in/dir/Отчёт.txt"), "report");
    WriteFile(Path("in/a.txt"), "alpha");
    // Run inside "in" so that the names start at "a.txt" and "dir"; the archive goes one level up,
    // out of the packed folder.
    const TToolRun made = RunTool("zip", {"-q", "-r", "-P", "secret", "../peer.zip", "a.txt", "dir"}, Path("in"));
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("peer.zip"), TZipArchive::TMode::Read, "secret"));
    // Info-ZIP stored "dir/Отчёт.txt"; the entry is found by the name with "\\".
    const auto report = zip.Find(QStringLiteral("dir\\Отчёт.txt"));
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->encrypted);
    ASSERT_TRUE(zip.ExtractToFile(*report, Path("out/r.txt"))) << zip.LastError().toStdString();
    EXPECT_EQ(ReadFile(Path("out/r.txt")), "report");
    // The mask also reaches into folders: it takes a.txt and dir\\Отчёт.txt, but not the entry
    // that -r adds for the folder itself.
    EXPECT_EQ(zip.FindByMask("*.txt").size(), 2);

    TZipArchive wrong;
    ASSERT_TRUE(wrong.Open(Path("peer.zip"), TZipArchive::TMode::Read, "wrong"));
    for (const TZipEntry& entry : wrong.FindByMask("*.txt")) {
        EXPECT_FALSE(wrong.PasswordOpens(entry));
        QByteArray data;
        EXPECT_FALSE(wrong.ExtractToMemory(entry, data));
        EXPECT_TRUE(wrong.LastError().contains(QStringLiteral("пароль"))) << wrong.LastError().toStdString();
    }
    // Without a password the archive still opens and lists its entries, as only their data is
    // encrypted.
    TZipArchive none;
    ASSERT_TRUE(none.Open(Path("peer.zip"), TZipArchive::TMode::Read));
    const auto alpha = none.Find("a.txt");
    ASSERT_TRUE(alpha.has_value());
    EXPECT_FALSE(none.PasswordOpens(*alpha));
}

// Names a Windows peer can read are written in CP866 without the UTF-8 flag,
// the rest in UTF-8 with it; Info-ZIP lists exactly those bytes.
TEST_F(ZipArchiveTest, NonAsciiNamesAreWrittenForWindowsPeers)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("names.zip"), TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("Inj\\Отчёт.txt"), "1"));
        // CP866 has no such characters, so this is the name that has to go out as UTF-8.
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("報告.txt"), "2"));
        ASSERT_TRUE(zip.AddFromMemory("plain.txt", "3"));
        ASSERT_TRUE(zip.Close());
    }
    // The names are taken from the raw bytes of the file, since reading them through the layer
    // could hide a wrong encoding that it undoes itself.
    const QList<TCentralName> names = CentralNames(ReadFile(Path("names.zip")));
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0].raw, EncodeText(QStringLiteral("Inj\\Отчёт.txt"), "CP866"));
    // Bit 11 (0x0800) of the flags says that the name is UTF-8. A plain ASCII name is the same in
    // both encodings and goes without it.
    EXPECT_FALSE(names[0].flags & 0x0800);
    EXPECT_EQ(names[1].raw, QStringLiteral("報告.txt").toUtf8());
    EXPECT_TRUE(names[1].flags & 0x0800);
    EXPECT_FALSE(names[2].flags & 0x0800);

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("names.zip"), TZipArchive::TMode::Read));
    const QList<TZipEntry> entries = zip.Entries();
    ASSERT_EQ(entries.size(), 3);
    // Both forms must come back as the same text that was given, one decoded from CP866, the other
    // from UTF-8.
    EXPECT_EQ(entries[0].name, QStringLiteral("Inj\\Отчёт.txt"));
    EXPECT_EQ(entries[1].name, QStringLiteral("報告.txt"));

    REQUIRE_TOOL("7z");
    const TToolRun sevenZip = RunTool("7z", {"l", "-slt", Path("names.zip")});
    EXPECT_TRUE(sevenZip.output.contains("Path = " + names[0].raw + '\n')) << sevenZip.output.toStdString();
    EXPECT_TRUE(sevenZip.output.contains(QStringLiteral("Path = 報告.txt").toUtf8())) << sevenZip.output.toStdString();
}

// Entries are marked as the peers' Windows tools mark theirs: made on FAT,
// the archive attribute, OEM (CP866) names with "\\" as the Windows peers
// read them. unzip on Linux then makes folders of the "\\" parts, 7-Zip
// reports a FAT archive with the OEM name, Python a DOS one.
TEST_F(ZipArchiveTest, EntriesAreMarkedAsMadeOnWindows)
{
    const QString name = QStringLiteral("Inj\\Бланки\\Накладная.txt");
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("peer.zip"), TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory(name, "накладная"));
        WriteFile(Path("log.txt"), "log");
        ASSERT_TRUE(zip.AddFromFile("quorvandellogs\\log.txt", Path("log.txt")));
        ASSERT_TRUE(zip.Close());
    }
    const QByteArray bytes = ReadFile(Path("peer.zip"));
    int central = 0;
    // Walks the central directory by its signature. In each record byte 5 is the high byte of
    // "version made by", where 0 stands for FAT, and byte 38 is the low byte of the external
    // attributes, where 0x20 is the archive bit.
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 1), ++central) {
        EXPECT_EQ(uchar(bytes[at + 5]), 0) << "made by FAT";
        EXPECT_EQ(uchar(bytes[at + 38]), 0x20) << "the archive attribute";
    }
    // Shows that the loop did run, and that the signature was met once per entry and nowhere else.
    EXPECT_EQ(central, 2);
    const QByteArray oemName = EncodeText(name, "CP866");
    EXPECT_EQ(CentralNames(bytes).first().raw, oemName);

    REQUIRE_TOOL("unzip");
    const TToolRun unzip = RunTool("unzip", {"-d", Path("unzip"), Path("peer.zip")});
    // unzip returns 1 when it did the work but had something to warn about, such as "\\" used as
    // the separator.
    EXPECT_LE(unzip.exitCode, 1) << "at most a warning: " << unzip.output.toStdString();
    EXPECT_EQ(ReadFile(Path("unzip/quorvandellogs/log.txt")), "log");
    // unzip turns OEM names into bytes of its own choosing, which Qt may not decode.
    namespace fs = std::filesystem;
    QStringList extracted; // "folder" or "file", with its depth below Inj
    // Walks by raw bytes and records only kind and depth, so the spelling of the names does not
    // matter. Depth 0 is directly below Inj: the folder there, then its file at depth 1.
    for (auto it = fs::recursive_directory_iterator(QFile::encodeName(Path("unzip/Inj")).toStdString());
         it != fs::recursive_directory_iterator(); ++it)
        extracted << (it->is_directory() ? "folder " : "file ") + QString::number(it.depth());
    EXPECT_EQ(extracted, (QStringList{"folder 0", "file 1"})) << "the \\ parts are folders";
    // Also removed by raw bytes, for the same reason.
    fs::remove_all(QFile::encodeName(Path("unzip")).toStdString());
    REQUIRE_TOOL("7z");
    const TToolRun sevenZip = RunTool("7z", {"l", "-slt", Path("peer.zip")});
    EXPECT_TRUE(sevenZip.output.contains("Path = " + oemName + "\nFolder = -\n")) << sevenZip.output.toStdString();
    EXPECT_EQ(sevenZip.output.count("Host OS = FAT\n"), 2) << sevenZip.output.toStdString();
    REQUIRE_TOOL("/usr/bin/python3");
    // Python reads a name without the UTF-8 flag as CP437. Encoding it back to CP437 restores the
    // stored bytes, which are then decoded as CP866. create_system is the same "made by" byte, 0
    // for FAT.
    const TToolRun python = RunTool("/usr/bin/python3",
                                    {"-c",
                                     "import sys, zipfile\n"
                                     "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                     "    print(i.create_system, i.filename.encode('cp437').decode('cp866'))",
                                     Path("peer.zip")});
    EXPECT_EQ(QString::fromUtf8(python.output), "0 " + name + "\n0 quorvandellogs\\log.txt\n");
}

// Memory stays flat: the file is read and written in chunks, so a sparse
// file of 48 MB goes in and out without being held whole.
TEST_F(ZipArchiveTest, StreamsLargeFilesInAndOut)
{
    const QString source = Path("big.bin");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Growing the file by resize leaves a hole that reads as zeros, so it takes hardly any
        // disk space.
        ASSERT_TRUE(file.resize(48ll << 20));
        // Marks at the start, further in and at the very end: the last one begins at 48 MB less 5
        // and is 5 bytes long, so it ends exactly with the file and does not make it grow.
        for (qint64 at : {0ll, 1ll << 20, 30ll << 20, (48ll << 20) - 5}) {
            file.seek(at);
            file.write("mark!");
        }
    }
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("big.zip"), TZipArchive::TMode::Create, "pw"));
        // No time is given here, so the entry takes the file's own time of change.
        ASSERT_TRUE(zip.AddFromFile("big.bin", source));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("big.zip"), TZipArchive::TMode::Read, "pw"));
    const auto entry = zip.Find("big.bin");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->size, 48ll << 20);
    // Halved on both sides, because the archive keeps only every second second: 7 and 6 both give
    // 3.
    EXPECT_EQ(entry->modified.toSecsSinceEpoch() / 2, QFileInfo(source).lastModified().toSecsSinceEpoch() / 2);
    ASSERT_TRUE(zip.ExtractToFile(*entry, Path("out/big.bin"))) << zip.LastError().toStdString();
    // Compared by hash, which keeps this side of the test from loading 48 MB twice.
    EXPECT_EQ(Sha(Path("out/big.bin")), Sha(source));
    EXPECT_EQ(QDir(Path("out")).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

TEST_F(ZipArchiveTest, DeletedEntriesAreGoneAfterClose)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Create, "pw"));
        ASSERT_TRUE(zip.AddFromMemory("keep.txt", "k"));
        ASSERT_TRUE(zip.AddFromMemory("InjFileList.txt", "l"));
        ASSERT_TRUE(zip.Close());
    }
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Change, "pw"));
        // Found although it was stored as "InjFileList.txt".
        const auto list = zip.Find("injfilelist.txt");
        ASSERT_TRUE(list.has_value());
        ASSERT_TRUE(zip.Delete(*list));
        // A name that differs only in case replaces the entry instead of adding a second one. Of
        // the two old entries one is deleted and one replaced, which leaves the single entry
        // checked below.
        ASSERT_TRUE(zip.AddFromMemory("KEEP.TXT", "replaced"));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Read, "pw"));
    ASSERT_EQ(zip.Entries().size(), 1);
    QByteArray data;
    ASSERT_TRUE(zip.ExtractToMemory(zip.Entries().first(), data));
    EXPECT_EQ(data, "replaced");
}

// libzip reads an added file only at Close(); if it is gone by then, the
// close fails and the archive on disk must be the one that was there.
TEST_F(ZipArchiveTest, FailedCloseLeavesTheOriginalArchive)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory("old.txt", "old"));
        ASSERT_TRUE(zip.Close());
    }
    const QByteArray before = ReadFile(Path("a.zip"));
    WriteFile(Path("vanishing.txt"), "v");
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Change));
    ASSERT_TRUE(zip.AddFromFile("new.txt", Path("vanishing.txt")));
    // Taken away between the add, which succeeded while the file was there, and the close that has
    // to read it.
    ASSERT_TRUE(QFile::remove(Path("vanishing.txt")));
    EXPECT_FALSE(zip.Close());
    EXPECT_TRUE(zip.LastError().startsWith(QStringLiteral("Не удалось сохранить zip-архив"))) << zip.LastError().toStdString();
    // A failed close still ends the session: the object holds no archive afterwards.
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_EQ(ReadFile(Path("a.zip")), before);
    // Hidden files are listed too, so a staging file left behind would show up here.
    EXPECT_EQ(QDir(Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.zip"});
}

namespace {

// Pseudo-random bytes that deflate cannot shrink, so an archive takes at least as much room as the
// data put in. The buffer may start uninitialized because the loop fills each byte, and the fixed
// seed repeats the same data on each run.
QByteArray Incompressible(qsizetype size)
{
    std::mt19937 random(11);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = char(random());
    return data;
}

// Names of the files directly in a folder. Hidden is needed because staging files begin with a
// dot, which a plain listing leaves out.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// A rewrite that does not fit on a real small disk fails with the disk's
// reason, keeps the old archive byte for byte (or leaves none when there was
// none) and no temporary file beside it.
TEST_F(ZipArchiveTest, ARewriteOnAFullDiskKeepsTheOriginalArchive)
{
    // The sizes are chosen to overflow 256 KB only on the rewrite. The first archive takes about
    // 100 KB; changing it needs a new copy of some 300 KB beside the old one, and starting another
    // needs 200 KB where about 150 are free.
    SmallFileSystem disk(256 * 1024);
    REQUIRE_MOUNTED(disk);
    const QString existing = disk.Path("exchange.zip");
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(existing, TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory("old.bin", Incompressible(100 * 1024)));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    const QByteArray before = ReadFile(existing);
    const struct {
        const char* name;
        QString path;
        TZipArchive::TMode mode;
    } cases[] = {
        {"an entry added to an archive", existing, TZipArchive::TMode::Change},
        {"an archive started anew", disk.Path("new.zip"), TZipArchive::TMode::Create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(c.path, c.mode)) << zip.LastError().toStdString();
        // Adding succeeds, since nothing is written before Close(); that is where the disk runs
        // out.
        ASSERT_TRUE(zip.AddFromMemory("new.bin", Incompressible(200 * 1024)));
        EXPECT_FALSE(zip.Close());
        EXPECT_TRUE(zip.LastError().startsWith(QStringLiteral("Не удалось сохранить zip-архив \"%1\"").arg(c.path)))
            << zip.LastError().toStdString();
        // The system's own text for a full disk has to reach the user in the message.
        EXPECT_TRUE(zip.LastError().contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << zip.LastError().toStdString();
        EXPECT_EQ(ReadFile(existing), before);
        // Each case leaves the disk as it found it, so the second one starts with the same free
        // space.
        EXPECT_EQ(FilesIn(disk.Path()), QStringList{"exchange.zip"});
    }
    TZipArchive zip;
    // The kept archive is not only equal in bytes but still opens.
    ASSERT_TRUE(zip.Open(existing, TZipArchive::TMode::Read));
    EXPECT_EQ(zip.Entries().size(), 1);
}

// A rewrite killed midway leaves the old archive whole and its staging file,
// which the next change of an archive in that folder removes.
TEST_F(ZipArchiveTest, ARewriteKilledMidwayKeepsTheArchiveAndItsLeftoverGoesNextTime)
{
    const QString path = Path("exchange.zip");
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory("old.txt", "old"));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    const QByteArray before = ReadFile(path);
    // Made before the fork, so the child starts packing at once and does not spend its time
    // generating data.
    const QByteArray big = Incompressible(64 * 1024 * 1024);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does nothing but the rewrite and leaves through _exit, so it never runs the
    // parent's exit handlers or goes on with the tests. If opening or adding fails it ends
    // normally, which the parent notices below.
    if (child == 0) {
        // Deflating this much takes seconds: the parent kills it long before.
        TZipArchive zip;
        if (zip.Open(path, TZipArchive::TMode::Change) && zip.AddFromMemory("big.bin", big))
            zip.Close();
        ::_exit(0);
    }
    QStringList entries;
    // Waits for a second file in the folder, the staging file, as the sign that the rewrite is
    // under way. 20000 rounds of 500 microseconds allow it at least 10 seconds.
    for (int i = 0; i < 20000 && (entries = FilesIn(Path())).size() < 2; ++i)
        ::usleep(500);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by itself would prove nothing about an interrupted rewrite, so the test
    // insists that the signal ended it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the rewrite ended before it was killed";
    ASSERT_EQ(entries.size(), 2) << entries.join(' ').toStdString();
    EXPECT_EQ(ReadFile(path), before);
    // The leftover is known by its name: it starts with ".qv" and ends in ".part".
    const QStringList left = FilesIn(Path()).filter(QRegularExpression("^\\.qv.*\\.part$"));
    ASSERT_EQ(left.size(), 1) << FilesIn(Path()).join(' ').toStdString();

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Change)) << zip.LastError().toStdString();
    // Opening for change is enough to remove the leftover; the check comes before anything is
    // added or closed.
    EXPECT_EQ(FilesIn(Path()), QStringList{"exchange.zip"});
    ASSERT_TRUE(zip.AddFromMemory("new.txt", "new"));
    ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    // The same object can be opened again after a close.
    ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Read));
    // old.txt and new.txt; nothing of the killed rewrite's big.bin is there.
    EXPECT_EQ(zip.Entries().size(), 2);
}

TEST_F(ZipArchiveTest, DamagedOrForeignFilesFailToOpenWithRussianReason)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("good.zip"), TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory("a.txt", QByteArray(5000, 'a')));
        ASSERT_TRUE(zip.Close());
    }
    const QByteArray good = ReadFile(Path("good.zip"));
    // A zip is read from its end, where a record points to the central directory. The first half
    // lacks that record; the second half still has it, but the start of the file is gone and the
    // offsets no longer fit.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty.zip", QByteArray()},
        {"text.zip", "this is not an archive at all\r\n"},
        {"head.zip", good.left(good.size() / 2)},
        {"tail.zip", good.mid(good.size() / 2)},
        {"header-only.zip", QByteArray("PK\x03\x04", 4)},
    };
    for (const auto& c : cases) {
        WriteFile(Path(c.name), c.bytes);
        TZipArchive zip;
        EXPECT_FALSE(zip.Open(Path(c.name), TZipArchive::TMode::Read)) << c.name;
        EXPECT_TRUE(zip.LastError().startsWith(QStringLiteral("Не удалось открыть zip-архив"))) << c.name;
        // After a failed open the list of entries is empty rather than left undefined.
        EXPECT_TRUE(zip.Entries().isEmpty());
    }
    // Change works on an existing archive only; a missing one is an error, unlike with
    // OpenOrCreate.
    TZipArchive missing;
    EXPECT_FALSE(missing.Open(Path("missing.zip"), TZipArchive::TMode::Change));
    EXPECT_FALSE(QFileInfo::exists(Path("missing.zip"))) << "opening must not create the file";
}

TEST_F(ZipArchiveTest, CorruptDataFailsExtractionAndKeepsTheOldTarget)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Create));
        std::mt19937 random(7);
        // Noise keeps its size when packed, so the data surely covers the bytes damaged below.
        QByteArray noise;
        for (int i = 0; i < 20000; ++i)
            noise += char(random() & 0xFF);
        ASSERT_TRUE(zip.AddFromMemory("a.bin", noise));
        ASSERT_TRUE(zip.Close());
    }
    QByteArray bytes = ReadFile(Path("a.zip"));
    // The local header takes 30 bytes and the name 5, so bytes 200 to 259 lie well inside the
    // 20000 bytes of data, and the archive's structure stays whole: it opens, and only extraction
    // fails.
    for (int i = 200; i < 260; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    WriteFile(Path("a.zip"), bytes);
    // A file already at the target, which a failed extraction must not touch.
    WriteFile(Path("out/a.bin"), "previous");

    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Read));
    EXPECT_FALSE(zip.ExtractToFile(zip.Entries().first(), Path("out/a.bin")));
    EXPECT_TRUE(zip.LastError().startsWith(QStringLiteral("Не удалось распаковать"))) << zip.LastError().toStdString();
    EXPECT_EQ(ReadFile(Path("out/a.bin")), "previous");
    // Only the old target is there: the partly unpacked data was not left beside it.
    EXPECT_EQ(QDir(Path("out")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// An entry whose data inflates beyond what it states, or states an
// impossible ratio, is stopped; nothing of it reaches the disk.
TEST_F(ZipArchiveTest, ZipBombsAreStopped)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("bomb.zip"), TZipArchive::TMode::Create));
        // 20 MB of zeros. Deflate packs at most about 1032 to 1, so some 20 KB remain in the
        // archive.
        ASSERT_TRUE(zip.AddFromMemory("zeros.bin", QByteArray(20 << 20, '\0')));
        ASSERT_TRUE(zip.Close());
    }
    const QByteArray original = ReadFile(Path("bomb.zip"));
    // The first case states 1000 bytes while the data inflates to 20 MB, so it is caught once the
    // output passes the stated size. The second states nearly 4 GB for about 20 KB of packed data,
    // some 200000 to 1, which deflate cannot reach.
    const struct {
        const char* label;
        quint32 statedSize;
        const char* reason;
    } cases[] = {
        {"understated", 1000, "больше размера, указанного в архиве"},
        {"absurd ratio", 0xFFFFFF00u, "степень сжатия"},
    };
    for (const auto& c : cases) {
        // Starts from the untouched archive each time, so the cases do not build on each other's
        // patch.
        QByteArray bytes = original;
        PatchUncompressedSize(bytes, 0, c.statedSize);
        WriteFile(Path("bomb.zip"), bytes);
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("bomb.zip"), TZipArchive::TMode::Read)) << c.label;
        const TZipEntry entry = zip.Entries().first();
        EXPECT_FALSE(zip.ExtractToFile(entry, Path("out/zeros.bin"))) << c.label;
        EXPECT_TRUE(zip.LastError().contains(QString::fromUtf8(c.reason))) << c.label << ": " << zip.LastError().toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("out/zeros.bin"))) << c.label;
        QByteArray data;
        EXPECT_FALSE(zip.ExtractToMemory(entry, data)) << c.label;
        // The caller's buffer stays empty too, with no part of the inflated data in it.
        EXPECT_TRUE(data.isEmpty());
    }
}

// Names that would leave the target folder are refused, the rest land inside.
TEST_F(ZipArchiveTest, ExtractIntoFolderRefusesNamesThatLeaveIt)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("evil.zip"), TZipArchive::TMode::Create));
        // Three ways out of the folder: a step up, an absolute path and a drive letter. The writer
        // takes such names as they are; it is the extraction that refuses them.
        ASSERT_TRUE(zip.AddFromMemory("..\\evil.txt", "e"));
        ASSERT_TRUE(zip.AddFromMemory("/tmp/abs.txt", "a"));
        ASSERT_TRUE(zip.AddFromMemory("C:\\boot.ini", "c"));
        ASSERT_TRUE(zip.AddFromMemory("Inj\\docs\\ok.txt", "ok"));
        // A trailing separator makes this an entry for a folder, so extraction has to create the
        // empty folder.
        ASSERT_TRUE(zip.AddFromMemory("Inj\\empty\\", QByteArray()));
        ASSERT_TRUE(zip.Close());
    }
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("evil.zip"), TZipArchive::TMode::Read));
    // Collects the paths reported for accepted entries, in archive order; each refused entry must
    // give the reason about leaving the folder.
    QStringList written;
    for (const TZipEntry& entry : zip.Entries()) {
        QString target;
        if (zip.ExtractIntoFolder(entry, Path("target"), &target))
            written << target;
        else
            EXPECT_TRUE(zip.LastError().contains(QStringLiteral("путь ведёт за пределы папки"))) << entry.name.toStdString();
    }
    // The folder's path is reported without the separator that its entry name ends in.
    EXPECT_EQ(written, (QStringList{Path("target/Inj/docs/ok.txt"), Path("target/Inj/empty")}));
    EXPECT_TRUE(QFileInfo(Path("target/Inj/empty")).isDir());
    EXPECT_EQ(ReadFile(Path("target/Inj/docs/ok.txt")), "ok");
    // One step up from "target" is the sandbox itself, so this is where the first name would have
    // landed.
    EXPECT_FALSE(QFileInfo::exists(Path("evil.txt")));
}

TEST_F(ZipArchiveTest, OpenOrCreateStartsOrExtendsAnArchive)
{
    // The first round finds no file and starts the archive, the second finds it and extends it.
    // The name also serves as the content.
    for (const char* name : {"first.txt", "second.txt"}) {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("grow.zip"), TZipArchive::TMode::OpenOrCreate, "pw")) << name;
        ASSERT_TRUE(zip.AddFromMemory(name, name));
        ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
    }
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(Path("grow.zip"), TZipArchive::TMode::Read, "pw"));
    QStringList names;
    for (const TZipEntry& entry : zip.Entries())
        names << entry.name;
    // The first entry survived the second round, and the new one was placed after it.
    EXPECT_EQ(names, (QStringList{"first.txt", "second.txt"}));
}
