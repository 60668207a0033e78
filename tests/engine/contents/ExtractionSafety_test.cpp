/*
 * Feeds hostile, damaged and foreign zip archives to the steps that handle exchange contents, and
 * checks what reaches the disk, the job's error lines and the table file_shot2. Most tests build
 * an archive under the sandbox, in some cases patch its bytes, run ExtractInjectedFiles for side B
 * and then compare all three results. The common rule is that a bad entry is refused with its own
 * error line while its neighbours arrive, and that only extracted files are recorded. Archives
 * that cannot be opened, and entries that together inflate too far, end the step instead.
 */
#include "ContentsFixture.h"
#include "ToolRun.h"
#include "core/engine/zip/ZipArchive.h"

#include "core/engine/contents/ContentsError.h"
#include "core/engine/contents/InjectedFiles.h"
#include "core/engine/contents/LogAttachments.h"
#include "core/engine/contents/ReceivedList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace testsupport;

namespace {

// The maker arguments of PeerNamesTest repeat this text literally, so the two must change
// together.
const QString Password = QStringLiteral("s3cret");

// Zip headers store numbers with the low byte first: 0x1234 is written as 34 12. The buffer must
// already reach past at + 1.
void PutWord(QByteArray& b, qsizetype at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

// Low word first, so 0xF0000000 becomes the bytes 00 00 00 F0.
void PutDoubleWord(QByteArray& b, qsizetype at, quint32 v)
{
    PutWord(b, at, quint16(v & 0xFFFF));
    PutWord(b, at + 2, quint16(v >> 16));
}

// Makes the n-th entry claim another uncompressed size, in its local and its
// central header.
void PatchStatedSize(QByteArray& zip, int entry, quint32 size)
{
    qsizetype local = -1;
    qsizetype central = -1;
    // Starting from -1 makes the first search begin at byte 0, and each later one just after the
    // last hit. It relies on the entry existing and on neither signature turning up by chance in
    // the compressed data before it.
    for (int i = 0; i <= entry; ++i) {
        local = zip.indexOf("PK\x03\x04", local + 1);
        central = zip.indexOf("PK\x01\x02", central + 1);
    }
    // The uncompressed size sits at offset 22 of a local header and at offset 24 of a central one.
    // Both are changed so that the two headers still agree.
    PutDoubleWord(zip, local + 22, size);
    PutDoubleWord(zip, central + 24, size);
}

// An archive whose central directory lists the one entry of single.zip under
// count names, every one pointing at the same data: each entry is honest, but
// together they inflate far beyond what the file could hold.
QByteArray OverlappingEntries(const QByteArray& single, int count)
{
    const qsizetype central = single.indexOf("PK\x01\x02");
    // 46 bytes are the fixed part of a central record; name, extra field and comment follow it and
    // are not taken.
    const QByteArray record = single.mid(central, 46);
    // Keeps the single local header with its data, which every copied record will refer to.
    QByteArray out = single.left(central);
    const quint32 directoryAt = quint32(out.size());
    for (int i = 0; i < count; ++i) {
        QByteArray copy = record;
        const QByteArray name = "Inj\\copy" + QByteArray::number(i) + ".txt";
        // The name length is at offset 28. The lengths of extra field and comment, at 30 and 32,
        // become 0 because those parts are left out. The offset of the local header, at 42, stays
        // as copied, and this is what makes all the entries share one piece of data.
        PutWord(copy, 28, quint16(name.size()));
        PutWord(copy, 30, 0);
        PutWord(copy, 32, 0);
        out += copy + name;
    }
    const quint32 directorySize = quint32(out.size()) - directoryAt;
    QByteArray end("PK\x05\x06", 4);
    // The end record is 22 bytes long: the signature and 18 more. The zeros left after the patches
    // below mean a single disk and no archive comment.
    end += QByteArray(18, '\0');
    // The count is stored twice, for this disk and in total. Each field has 16 bits, so count must
    // not exceed 65535.
    PutWord(end, 8, quint16(count));
    PutWord(end, 10, quint16(count));
    PutDoubleWord(end, 12, directorySize);
    PutDoubleWord(end, 16, directoryAt);
    return out + end;
}

// Looks at the file name only, so a folder whose name contains the text does not count as a hit.
QStringList FilesNamed(const QString& root, const QString& part)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(part))
            found << path;
    }
    return found;
}

} // namespace

TEST_F(ContentsTest, EntryNamesThatLeaveTheTargetFolderAreRefused)
{
    // The names climb with "..", by either separator, or start anew with a network path, a root or
    // a drive. With "Inj/" taken off, "docs/../../evil2.txt" goes one folder down and two up,
    // ending just above the target.
    const QStringList unsafe = {"Inj\\..\\evil1.txt",   "Inj/docs/../../evil2.txt", "Inj\\\\\\server\\evil3.txt",
                                "Inj\\/tmp/evil4.txt",   "Inj\\C:\\evil5.txt",       "Inj\\C:evil6.txt",
                                "Inj\\..",               "Inj\\.\\..\\evil7.txt"};
    const QString archive = Path("exchange/from-peer.zip");
    QDir().mkpath(Path("exchange"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Create));
        for (const QString& name : unsafe)
            ASSERT_TRUE(zip.AddFromMemory(name, "evil"));
        // A "." part leads nowhere, so this name is accepted and lands in docs/good.txt.
        ASSERT_TRUE(zip.AddFromMemory("Inj\\docs\\.\\good.txt", "good"));
        ASSERT_TRUE(zip.Close());
    }

    // The target lies two folders deep, so a file that climbed one or two levels would still be
    // inside the sandbox, where the search below finds it.
    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("deep/in/"), QString(), QString());

    EXPECT_EQ(FolderContents(Path("deep/in")), (QMap<QString, QByteArray>{{"docs/good.txt", "good"}}));
    EXPECT_TRUE(FilesNamed(Path(), "evil").isEmpty()) << FilesNamed(Path(), "evil").join(' ').toStdString();
    // The absolute name points outside the sandbox, which the search above does not cover.
    EXPECT_FALSE(QFileInfo::exists("/tmp/evil4.txt"));
    // One line for each refused name also shows that the extraction went on after every refusal.
    ASSERT_EQ(job_.ErrorTexts().size(), unsafe.size()) << job_.Dump();
    for (const QString& error : job_.ErrorTexts())
        EXPECT_TRUE(error.startsWith(QStringLiteral("Ошибка! Недопустимое имя файла в zip-архиве"))) << error.toStdString();
    const QList<TShotRow> rows = Rows("file_shot2", sideB_);
    ASSERT_EQ(rows.size(), 1);
    // The record keeps the name as the archive has it, without "Inj\" but with the "." part,
    // although the path on disk was cleaned up.
    EXPECT_EQ(rows[0].file, "docs\\.\\good.txt");
}

// A link planted among the received files, to a folder or a file, carries
// nothing out of the folder: the entry is refused with its line, the files
// beside it arrive.
TEST_F(ContentsTest, LinksPlantedInTheReceivedFolderAreNotFollowed)
{
    const QString archive = Path("exchange/from-peer.zip");
    QDir().mkpath(Path("exchange"));
    QDir().mkpath(Path("elsewhere"));
    QDir().mkpath(Path("in"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("Inj\\Бланки\\Накладная.txt"), "forged"));
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("Inj\\Отчёты\\Склад\\Итог.txt"), "forged"));
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("Inj\\Прайс.txt"), "replaced"));
        ASSERT_TRUE(zip.AddFromMemory("Inj\\good.txt", "good"));
        ASSERT_TRUE(zip.Close());
    }
    // This link is the first folder below the target; the one under Отчёты sits a level deeper,
    // behind a real folder. Checking only the first or only the last part of a path would miss one
    // of them.
    ASSERT_TRUE(QFile::link(Path("elsewhere"), Path(QStringLiteral("in/Бланки"))));
    QDir().mkpath(Path(QStringLiteral("in/Отчёты")));
    ASSERT_TRUE(QFile::link(Path("elsewhere"), Path(QStringLiteral("in/Отчёты/Склад"))));
    WriteFile(Path("elsewhere/price.txt"), "kept");
    ASSERT_TRUE(QFile::link(Path("elsewhere/price.txt"), Path(QStringLiteral("in/Прайс.txt"))));

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString());

    // Had either folder link been followed, a forged file would now lie beside price.txt.
    EXPECT_TRUE(QDir(Path("elsewhere")).entryList(QDir::Files) == QStringList{"price.txt"})
        << QDir(Path("elsewhere")).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(ReadFile(Path("elsewhere/price.txt")), "kept");
    EXPECT_EQ(ReadFile(Path("in/good.txt")), "good");
    // The link to a file is replaced, not written through.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("in/Прайс.txt"))), "replaced");
    EXPECT_FALSE(QFileInfo(Path(QStringLiteral("in/Прайс.txt"))).isSymLink());
    // Only the two entries behind folder links are refused, in archive order. The entry that met a
    // link to a file arrives without an error line.
    ASSERT_EQ(job_.ErrorTexts().size(), 2) << job_.Dump();
    EXPECT_TRUE(job_.ErrorTexts()[0].contains(QStringLiteral("Бланки\" является символической ссылкой")))
        << job_.ErrorTexts()[0].toStdString();
    EXPECT_TRUE(job_.ErrorTexts()[1].contains(QStringLiteral("Склад\" является символической ссылкой")))
        << job_.ErrorTexts()[1].toStdString();
}

// Each refused name says its own reason: characters a Windows file name
// cannot hold are no path that leaves the folder.
TEST_F(ContentsTest, RefusedNamesGiveTheirRealReason)
{
    const QString archive = Path("exchange/from-peer.zip");
    QDir().mkpath(Path("exchange"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Create));
        // The first name also begins with a letter and a colon, yet must be reported for its
        // characters and not as a drive path. In the last one the escape ends at the dot, which is
        // no hex digit, so the name holds the control character 01.
        for (const char* name : {"Inj\\a:b*c?.txt", "Inj\\C:\\boot.ini", "Inj\\..\\up.txt", "Inj\\tab\x01.txt"})
            ASSERT_TRUE(zip.AddFromMemory(name, "x"));
        ASSERT_TRUE(zip.Close());
    }
    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString());
    const QString start = QStringLiteral("Ошибка! Недопустимое имя файла в zip-архиве \"%1\": ");
    // Whole texts are compared, so a change of wording or order in the messages has to be made
    // here too.
    EXPECT_EQ(job_.ErrorTexts(),
              (QStringList{start.arg("Inj\\a:b*c?.txt") + "оно содержит символы, недопустимые в имени файла Windows "
                                                               "(: * ? \" < > |), файл не извлечен",
                           start.arg("Inj\\C:\\boot.ini") + "путь ведёт за пределы папки \"" + Path("in/")
                               + "\", файл не извлечен",
                           start.arg("Inj\\..\\up.txt") + "путь ведёт за пределы папки \"" + Path("in/")
                               + "\", файл не извлечен",
                           start.arg(QString("Inj\\tab\x01.txt")) + "оно содержит управляющие символы, файл не извлечен"}))
        << job_.Dump();
}

// A damaged entry of an archive with the traditional password is damage,
// not a wrong password, and the entries beside it arrive.
TEST_F(ContentsTest, ADamagedEntryIsNotCalledAWrongPassword)
{
    const QString archive = Path("exchange/from-peer.zip");
    QDir().mkpath(Path("exchange"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Create, ZipPasswordBytes(Password, "CP1251")));
        ASSERT_TRUE(zip.AddFromMemory("Inj\\a.txt", QByteArray("first file\r\n").repeated(2000)));
        ASSERT_TRUE(zip.AddFromMemory("Inj\\b.txt", "second"));
        ASSERT_TRUE(zip.Close());
    }
    QByteArray bytes = ReadFile(archive);
    // Finds the name in the first local header, then skips its 9 characters, the 12 bytes of the
    // traditional encryption header and 40 bytes of data. Leaving the encryption header intact
    // matters: damage there could look like a wrong password. The sum holds only while the local
    // header has no extra field.
    const qsizetype data = bytes.indexOf("Inj\\a.txt") + 9 + 12 + 40;
    for (qsizetype i = data; i < data + 16; ++i)
        bytes[i] = char(bytes[i] ^ 0x55);
    WriteFile(archive, bytes);

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), Password);

    // The damaged entry comes first in the archive, so this file shows that extraction continued
    // past it.
    EXPECT_EQ(ReadFile(Path("in/b.txt")), "second");
    EXPECT_FALSE(QFileInfo::exists(Path("in/a.txt")));
    ASSERT_EQ(job_.ErrorTexts().size(), 1) << job_.Dump();
    EXPECT_TRUE(job_.ErrorTexts()[0].contains("\"Inj\\a.txt\"") && job_.ErrorTexts()[0].contains("данные записи повреждены"))
        << job_.ErrorTexts()[0].toStdString();
    EXPECT_FALSE(job_.ErrorTexts()[0].contains("пароль")) << job_.ErrorTexts()[0].toStdString();
}

// An archive of a peer's 7-Zip with AES (WinZip AE-2): its files arrive.
TEST_F(ContentsTest, FilesOfAnAesArchiveArrive)
{
    REQUIRE_TOOL("7z");
    WriteFile(Path("peer/Inj/Бланки/Накладная.txt"), QByteArray("накладная\r\n").repeated(100));
    WriteFile(Path("peer/Inj/big.bin"), QByteArray(100000, 'x'));
    const QString archive = Path("exchange/from-peer.zip");
    // The word "sh" after the script fills $0, so the folder, the password and the archive become
    // $1, $2 and $3. Passing them as arguments spares any quoting. The cd makes the stored names
    // begin with Inj, and requires the archive path to be absolute.
    const TToolRun made = RunTool("/bin/sh", {"-c", "cd \"$1\" && exec 7z a -tzip -mem=AES256 -p\"$2\" \"$3\" Inj", "sh",
                                             Path("peer"), "Secret-1", archive});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), "Secret-1");

    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
    EXPECT_EQ(ReadFile(Path(QStringLiteral("in/Бланки/Накладная.txt"))), QByteArray("накладная\r\n").repeated(100));
    EXPECT_EQ(ReadFile(Path("in/big.bin")), QByteArray(100000, 'x'));
}

struct TBombCase {
    quint32 statedSize;
    // A part of the error line that tells the two ways of stopping apart.
    const char* says;
};

class StatedSizeBombTest : public ContentsTest, public ::testing::WithParamInterface<TBombCase> {};

// An entry that inflates beyond the size it states is stopped there; one
// that states an impossible ratio is not started. Neither touches the file
// it would have replaced or leaves a partial one, and the honest entry next
// to it still arrives.
TEST_P(StatedSizeBombTest, BombEntryIsStoppedAndTheOthersGoOn)
{
    const QString made = Path("exchange/made.zip");
    QDir().mkpath(Path("exchange"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(made, TZipArchive::TMode::Create, ZipPasswordBytes(Password, "CP1251")));
        // 20 MiB of zeros shrink to a tiny fraction of that, which gives a small archive with a
        // very large entry.
        ASSERT_TRUE(zip.AddFromMemory("Inj\\bomb.txt", QByteArray(20 << 20, '\0')));
        ASSERT_TRUE(zip.AddFromMemory("Inj\\honest.txt", "honest"));
        ASSERT_TRUE(zip.Close());
    }
    QByteArray bytes = testsupport::ReadFile(made);
    // Entry 0 is the bomb, because it was added first.
    PatchStatedSize(bytes, 0, GetParam().statedSize);
    const QString archive = Path("exchange/bomb.zip");
    testsupport::WriteFile(archive, bytes);
    // The earlier copy has to survive: a refused entry may neither truncate it nor replace it.
    MakeFile("in/bomb.txt", "the copy received before");

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), Password);

    EXPECT_EQ(FolderContents(Path("in")),
              (QMap<QString, QByteArray>{{"bomb.txt", "the copy received before"}, {"honest.txt", "honest"}}));
    ASSERT_EQ(job_.ErrorTexts().size(), 1) << job_.Dump();
    EXPECT_TRUE(job_.ErrorTexts()[0].contains(QString::fromUtf8(GetParam().says))) << job_.ErrorTexts()[0].toStdString();
    const QList<TShotRow> rows = Rows("file_shot2", sideB_);
    // The stopped entry is not recorded, although a file of that name is in the folder.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].file, "honest.txt");
}

// With 1000 stated, unpacking begins and stops once the data runs past 1000 bytes. 0xF0000000
// states about 3.75 GiB, which an archive this small could not hold, so that entry is refused
// before it starts.
INSTANTIATE_TEST_SUITE_P(Bombs, StatedSizeBombTest,
                         ::testing::Values(TBombCase{1000, "распаковка остановлена"},
                                           TBombCase{0xF0000000u, "больше, чем возможно для архива такого размера"}));

TEST_F(ContentsTest, EntriesSharingTheirDataStopAtWhatTheArchiveCanHold)
{
    const QString made = Path("exchange/single.zip");
    QDir().mkpath(Path("exchange"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(made, TZipArchive::TMode::Create));
        // Each entry yields 1 MiB, so the 200 entries made from it below would yield 200 MiB from
        // one stored copy.
        ASSERT_TRUE(zip.AddFromMemory("Inj\\copy0.txt", QByteArray(1 << 20, 'z')));
        ASSERT_TRUE(zip.Close());
    }
    const int count = 200;
    const QString archive = Path("exchange/overlap.zip");
    testsupport::WriteFile(archive, OverlappingEntries(testsupport::ReadFile(made), count));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Read)) << zip.LastError().toStdString();
        // The forged directory opens normally and lists all 200 entries, so the limit has to act
        // during extraction.
        ASSERT_EQ(zip.Entries().size(), count);
    }

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString());

    const qsizetype extracted = FolderContents(Path("in")).size();
    EXPECT_GT(extracted, 0);
    EXPECT_LT(extracted, count);
    // Shifting by 20 turns the number of files into bytes, as each is 1 MiB. The archive is
    // roughly 13 KB, most of it directory records, so the bound allows about 13 files out of 200.
    EXPECT_LE(qint64(extracted) << 20, QFileInfo(archive).size() * 1100);
    // Here a single line ends the whole extraction; the remaining entries do not add a line each.
    ASSERT_EQ(job_.ErrorTexts().size(), 1) << job_.Dump();
    EXPECT_TRUE(job_.ErrorTexts()[0].contains(QStringLiteral("распаковка остановлена"))) << job_.ErrorTexts()[0].toStdString();
    // The files unpacked before the stop stay on disk and are recorded, one row for each.
    EXPECT_EQ(Rows("file_shot2", sideB_).size(), extracted);
}

// A cut-off archive cannot be opened: every step says so by its exception,
// changes nothing on disk and records nothing.
TEST_F(ContentsTest, TruncatedArchiveEndsEachStepAndIsLeftAsItWas)
{
    MakeFile("home/Logs/day.txt", "history");
    MakeFile("out/a.txt", QByteArray("injected file\r\n").repeated(100));
    const QString whole = MakeExchangeArchive("exchange/0A1.zip", Password);
    AttachLogs(job_, whole, Password);
    InjectFiles(job_, *db_, sideA_, whole, Path("out/"), "*.*", 0, QString(), Password);
    // Gives WriteReceivedList a received file to list for side A.
    AddRow("file_shot2", sideA_, {"x.txt", QDateTime(QDate(2026, 1, 1), QTime(1, 1, 0)), 1});
    WriteReceivedList(job_, *db_, sideA_, whole, Password);
    QByteArray bytes = testsupport::ReadFile(whole);
    // The central directory is at the end of a zip file, so cutting off the second half removes it
    // and the archive can no longer be opened.
    bytes.truncate(bytes.size() / 2);
    // The same path as before: the cut bytes take the place of the whole archive.
    const QString archive = Path("exchange/0A1.zip");
    testsupport::WriteFile(archive, bytes);

    const QList<std::pair<const char*, std::function<void()>>> steps = {
        {"AttachLogs", [&] { AttachLogs(job_, archive, Password); }},
        {"InjectFiles", [&] { InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), Password); }},
        {"WriteReceivedList", [&] { WriteReceivedList(job_, *db_, sideA_, archive, Password); }},
        {"ExtractLogs", [&] { ExtractLogs(job_, archive, Password); }},
        {"ExtractInjectedFiles", [&] { ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), Password); }},
        {"ReadReceivedList", [&] { ReadReceivedList(job_, *db_, sideB_, archive, Password); }},
    };
    for (const auto& [name, step] : steps) {
        // Only TContentsError is caught. Any other exception leaves the test body and fails the
        // test.
        try {
            step();
            ADD_FAILURE() << name << " took a cut-off archive";
        } catch (const TContentsError& e) {
            EXPECT_TRUE(e.Message().contains(archive)) << name << ": " << e.what();
        }
        // Checked after each step, so every step starts from the same cut-off file and a change is
        // blamed on the step that made it.
        EXPECT_EQ(testsupport::ReadFile(archive), bytes) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(Path("in")));
    EXPECT_FALSE(QFileInfo::exists(Path("home/Logs/0A1.zip")));
    // Only side B is checked, since side A already has a row of its own from the preparation.
    EXPECT_TRUE(Rows("file_shot2", sideB_).isEmpty());
    EXPECT_TRUE(Rows("file_shot", sideB_).isEmpty());
}

// Info-ZIP's archive under a password the receiver does not know: each entry
// is named in an error line and nothing is written or recorded.
TEST_F(ContentsTest, WrongPasswordLeavesEveryInjectedFileOut)
{
    REQUIRE_TOOL("zip");
    MakeFile("peer/Inj/a.txt", QByteArray("first\r\n").repeated(3000));
    MakeFile("peer/Inj/docs/b.txt", "b");
    const QString archive = Path("from-peer.zip");
    // Run inside peer, so that the stored names begin with Inj. The archive path must therefore be
    // absolute.
    ASSERT_EQ(RunTool("zip", {"-q", "-r", "-P", Password, archive, "Inj"}, Path("peer")).exitCode, 0);

    // An empty password must be reported in the same words as a wrong one.
    for (const QString& password : {QStringLiteral("wrong"), QString()}) {
        // Without this the second pass would also count the errors of the first.
        job_.Clear();
        ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), password);
        QStringList errors = job_.ErrorTexts();
        errors.sort(); // in the order Info-ZIP found the files
        // The names appear without the Inj prefix and with backslashes, although Info-ZIP stores
        // forward slashes.
        EXPECT_EQ(errors,
                  (QStringList{QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву, файл \"a.txt\" не извлечен"),
                               QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву, файл \"docs\\b.txt\" не извлечен")}))
            << password.toStdString();
    }
    EXPECT_TRUE(FolderContents(Path("in")).isEmpty());
    EXPECT_TRUE(Rows("file_shot2", sideB_).isEmpty());

    job_.Clear();
    // The same archive opens with the right password, which shows that nothing but the password
    // kept the files out before.
    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), Password);
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
    EXPECT_EQ(FolderContents(Path("in")).value("docs/b.txt"), "b");
}

struct TNameMaker {
    const char* tool;
    QStringList args; // run in the folder "peer", the archive as the last argument
};

// Adds the maker as test parameter while keeping the sandbox, database and job of ContentsTest.
class PeerNamesTest : public ContentsTest, public ::testing::WithParamInterface<TNameMaker> {};

// Cyrillic names as Info-ZIP on Linux (UTF-8 bytes without the flag) and
// 7-Zip (UTF-8 with the flag) write them; the legacy DOS code page (CP866)
// is covered by the archives the program writes itself.
TEST_P(PeerNamesTest, CyrillicEntryNamesArriveUnchanged)
{
    REQUIRE_TOOL(GetParam().tool);
    MakeFile("peer/Inj/Отчёты/Баланс за март.ert", "balance");
    const QString archive = Path("from-peer.zip");
    // The archive and the folder to pack follow the maker's own arguments, giving for Info-ZIP the
    // command zip -q -r -P s3cret, then the archive, then Inj.
    const TToolRun made = RunTool(GetParam().tool, GetParam().args + QStringList{archive, "Inj"}, Path("peer"));
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), Password);

    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
    EXPECT_EQ(FolderContents(Path("in")), (QMap<QString, QByteArray>{{"Отчёты/Баланс за март.ert", "balance"}}));
    const QList<TShotRow> rows = Rows("file_shot2", sideB_);
    ASSERT_EQ(rows.size(), 1);
    // On disk the parts are separate folders; in the table the same name is kept with backslashes,
    // whichever tool made the archive.
    EXPECT_EQ(rows[0].file, QStringLiteral("Отчёты\\Баланс за март.ert"));
}

// Both makers use the traditional zip encryption: Info-ZIP through -P, 7-Zip through
// -mem=ZipCrypto. The option -mcu=on makes 7-Zip store the names as UTF-8.
INSTANTIATE_TEST_SUITE_P(Makers, PeerNamesTest,
                         ::testing::Values(TNameMaker{"zip", {"-q", "-r", "-P", "s3cret"}},
                                           TNameMaker{"7z", {"a", "-tzip", "-mcu=on", "-mem=ZipCrypto", "-ps3cret"}}),
                         [](const auto& info) { return std::string(info.param.tool == std::string("zip") ? "InfoZip" : "SevenZip"); });

TEST_F(ContentsTest, LegacyCodePageNamesFromTheProgramItselfArriveUnchanged)
{
    const QString archive = Path("from-peer.zip");
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("Inj\\Отчёты\\Баланс.ert"), "balance"));
        ASSERT_TRUE(zip.Close());
    }
    const QByteArray raw = testsupport::ReadFile(archive);
    // Looks at the raw bytes first. If the writer used UTF-8 instead, the comparison at the end
    // could pass without CP866 ever being read.
    ASSERT_TRUE(raw.contains(QByteArray("\x8e\xe2\xe7\xf1\xe2\xeb", 6))) << "written in CP866: Отчёт";

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString());

    EXPECT_EQ(FolderContents(Path("in")), (QMap<QString, QByteArray>{{"Отчёты/Баланс.ert", "balance"}}));
}

TEST_F(ContentsTest, ReceivingWithoutATargetFolderWritesNothing)
{
    MakeFile("out/a.txt", "a");
    const QString archive = MakeExchangeArchive("ab.zip");
    // Puts a real injected file into the archive, so that only the missing target folder can keep
    // it from arriving.
    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), QString());
    // Drops the lines of the injection, so the single error counted below belongs to the
    // extraction.
    job_.Clear();
    ExtractInjectedFiles(job_, *db_, sideB_, archive, QString(), QString(), QString());
    EXPECT_EQ(job_.ErrorTexts().size(), 1);
    EXPECT_TRUE(Rows("file_shot2", sideB_).isEmpty());
}

// A step ended midway (here: a history line that cannot be filed) still
// records the files it did extract, so that the list sent back to the peer
// matches what is on disk.
TEST_F(ContentsTest, FilesExtractedBeforeAFailureAreRecorded)
{
    MakeFile("out/a.txt", "a");
    MakeFile("out/b.txt", "b");
    const QString archive = MakeExchangeArchive("ab.zip");
    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), QString());
    // Stands in for the failing history: the hook receives the job's lines and throws at the first
    // one that names b.txt. By then a.txt has already been extracted.
    job_.onLine = [](const QString& line) {
        if (line.contains("b.txt"))
            throw std::runtime_error("history file cannot be written");
    };

    // The exception must reach the caller unchanged; recording the finished files may not swallow
    // it.
    EXPECT_THROW(ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString()), std::runtime_error);

    // The file whose line failed must not stay behind, as it would be on disk without a record.
    EXPECT_EQ(FolderContents(Path("in")).keys(), QStringList{"a.txt"});
    const QList<TShotRow> rows = Rows("file_shot2", sideB_);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].file, "a.txt");
}
