/*
 * Runs the exchange of extra files between two sides on real zip archives in a scratch folder and
 * compares the archives, folders, database rows and job lines that result. InjectFiles adds files
 * under "Inj\", ExtractInjectedFiles unpacks them and records them in file_shot2,
 * WriteReceivedList puts those rows into the return archive, and ReadReceivedList loads them into
 * the sender's file_shot. Modes 1 and 2 of InjectFiles consult file_shot to leave files out, so
 * the order of these calls matters. The later tests take single steps of this loop: masks,
 * exclusions, letter case, unusable folders, a failed save and password bytes.
 */
#include "ContentsFixture.h"

#include "core/engine/contents/InjectedFiles.h"
#include "core/engine/contents/ReceivedList.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace testsupport;

namespace {

// Plain ASCII, so its bytes are the same in any of the code pages used here and the tests that
// take it do not depend on the CodePage setting.
const QString Password = QStringLiteral("s3cret");
// The seconds are even because the classic zip time field counts in steps of two seconds; an odd
// value could come back changed and break the exact comparisons of dates.
const QDateTime Monday(QDate(2026, 3, 5), QTime(9, 1, 2));

// Sorting makes the result independent of the order of entries in the archive. It goes by
// character code, so expected lists must do the same: "Inj\README" comes before "Inj\a.txt", and
// Cyrillic names come last.
QStringList InjectedNames(const QStringList& names)
{
    QStringList injected;
    for (const QString& name : names)
        if (name.startsWith(QStringLiteral("Inj\\")))
            injected << name;
    injected.sort();
    return injected;
}

// Keeps the order of the rows; a test that does not want to rely on that order sorts the result
// itself.
QStringList Files(const QList<TShotRow>& rows)
{
    QStringList files;
    for (const TShotRow& row : rows)
        files << row.file;
    return files;
}

} // namespace

// Side A sends a.txt and b.txt, side B takes them in and reports them back,
// and from then on side A leaves them out until they change.
TEST_F(ContentsTest, InjectedFilesTravelBothWaysAndArePrunedByThePeersList)
{
    // The contents fix the sizes checked further down: 10 characters and a line end make 12 bytes
    // here, 19 and a line end make 21 for b.txt.
    MakeFile("a-out/a.txt", "first file\r\n", Monday);
    MakeFile("a-out/b.txt", "second file, longer\r\n", Monday);
    const QString outA = Path("a-out/");
    const QString toB = MakeExchangeArchive("exchange/ab.zip", Password);

    // Side A has read no list from its peer yet, so mode 1 has nothing to leave out and both files
    // go.
    InjectFiles(job_, *db_, sideA_, toB, outA, "*.*", 1, QString(), Password);
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
    EXPECT_TRUE(job_.Lines().contains(TRecordedLine(QStringLiteral("Добавляем к архиву файл \"a.txt\"..."))));
    const QMap<QString, QByteArray> sent = ArchiveContents(toB, Password);
    EXPECT_EQ(sent.value("Inj\\a.txt"), "first file\r\n");
    EXPECT_EQ(sent.value("Inj\\b.txt"), "second file, longer\r\n");
    // The archive existed before the call, and adding files must not cost it the entries it
    // already had.
    EXPECT_TRUE(sent.contains("1cv7.dat"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(toB, TZipArchive::TMode::Read));
        const auto entry = zip.Find("Inj\\a.txt");
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->encrypted);
        EXPECT_EQ(entry->modified, Monday);
    }

    // Side B.
    const QString inB = Path("b-in/");
    ExtractInjectedFiles(job_, *db_, sideB_, toB, inB, QString(), Password);
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
    EXPECT_EQ(FolderContents(inB), (QMap<QString, QByteArray>{{"a.txt", "first file\r\n"}, {"b.txt", "second file, longer\r\n"}}));
    // The date comes from the archive entry, not from the moment of extraction. The row and the
    // list sent back carry the same date, and without it mode 2 at side A would take an unchanged
    // file for a changed one.
    EXPECT_EQ(QFileInfo(inB + "a.txt").lastModified(), Monday);
    const QList<TShotRow> received = Rows("file_shot2", sideB_);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].file, "a.txt");
    EXPECT_EQ(received[0].modified, Monday);
    EXPECT_EQ(received[0].size, 12);
    // Both sides share one database here, so a row written under the wrong side would show up in
    // this check.
    EXPECT_TRUE(Rows("file_shot2", sideA_).isEmpty());

    const QString toA = MakeExchangeArchive("exchange/ba.zip", Password);
    WriteReceivedList(job_, *db_, sideB_, toA, Password);
    // One line per file: name, date and size in bytes, split by semicolons. The line end stands
    // between lines only, so none follows the last one.
    EXPECT_EQ(ArchiveContents(toA, Password).value("InjFileList.txt"),
              "a.txt;05.03.2026 09:01:02;12\r\nb.txt;05.03.2026 09:01:02;21");

    // Side A reads the list at its next receive.
    ReadReceivedList(job_, *db_, sideA_, toA, Password);
    // The list is taken out of the archive once it has been read; what it said now lives in
    // file_shot, where InjectFiles looks it up.
    EXPECT_FALSE(EntryNames(toA).contains("InjFileList.txt"));
    EXPECT_EQ(Files(Rows("file_shot", sideA_)), (QStringList{"a.txt", "b.txt"}));

    // Builds a new archive for each call, so the names returned come from that one run and not
    // from an earlier mode.
    const auto injectInto = [&](const QString& name, int mode) {
        const QString archive = MakeExchangeArchive("exchange/" + name, Password);
        InjectFiles(job_, *db_, sideA_, archive, outA, "*.*", mode, QString(), Password);
        return InjectedNames(EntryNames(archive));
    };
    // The peer's list matches both files in name, date and size, so modes 1 and 2 send nothing.
    // Mode 0 does not look at the list and sends both.
    EXPECT_EQ(injectInto("mode1.zip", 1), QStringList());
    EXPECT_EQ(injectInto("mode2.zip", 2), QStringList());
    EXPECT_EQ(injectInto("mode0.zip", 0), (QStringList{"Inj\\a.txt", "Inj\\b.txt"}));

    // a.txt gets another date, b.txt another size with the same date.
    MakeFile("a-out/a.txt", "first file\r\n", Monday.addSecs(3600));
    MakeFile("a-out/b.txt", "second file, shorter", Monday);
    // Mode 1 goes by the name alone, so changed files still stay out. Mode 2 also compares date
    // and size, and one difference is enough: a.txt keeps its 12 bytes but is an hour newer, b.txt
    // keeps its date but has 20 bytes instead of 21.
    EXPECT_EQ(injectInto("changed1.zip", 1), QStringList());
    EXPECT_EQ(injectInto("changed2.zip", 2), (QStringList{"Inj\\a.txt", "Inj\\b.txt"}));
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
}

TEST_F(ContentsTest, ArchivesWrittenWithInjectedFilesPassThePeerTools)
{
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("unzip");
    // 18,000 bytes of repeated text, enough for compression to pay off and for the method to show
    // in the listing below.
    MakeFile("out/a.txt", QByteArray("line of a report\r\n").repeated(1000));
    MakeFile("out/docs/c.txt", "c");
    const QString archive = MakeExchangeArchive("ab.zip", Password);
    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), Password);
    WriteReceivedList(job_, *db_, sideA_, archive, Password);

    const TToolRun test = RunTool("7z", {"t", "-p" + Password, archive});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_TRUE(test.output.contains("Files: 4")) << test.output.toStdString();
    // Without this run the test above would also pass on an archive whose entries were not
    // encrypted at all.
    const TToolRun wrong = RunTool("7z", {"t", "-pwrong", archive});
    EXPECT_NE(wrong.exitCode, 0);
    const TToolRun verbose = RunTool("unzip", {"-v", archive});
    EXPECT_TRUE(verbose.output.contains("Defl:F")) << verbose.output.toStdString(); // Deflate, fastest level
}

// The entries must be listed in the sorted order that InjectedNames returns; an empty list also
// asks for the archive to stay byte for byte the same.
struct TMaskCase {
    const char* mask;
    QStringList entries;
};

class InjectMaskTest : public ContentsTest, public ::testing::WithParamInterface<TMaskCase> {};

// Subfolders are entered only when their own names match the mask; files
// without an extension match "*.*" as they do in a Windows folder search.
TEST_P(InjectMaskTest, FolderSearchFollowsTheMask)
{
    MakeFile("out/a.txt", "a");
    MakeFile("out/notes.doc", "n");
    MakeFile("out/README", "r");
    MakeFile("out/docs/c.txt", "c");
    MakeFile("out/docs/README", "dr");
    MakeFile("out/Отчёты/итог.TXT", "и");
    const QString archive = MakeExchangeArchive("ab.zip");
    const QByteArray before = testsupport::ReadFile(archive);

    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), GetParam().mask, 0, QString(), QString());

    EXPECT_EQ(InjectedNames(EntryNames(archive)), GetParam().entries);
    if (GetParam().entries.isEmpty()) {
        EXPECT_EQ(testsupport::ReadFile(archive), before) << "nothing found: the archive is not touched";
    }
}

// "*.txt" finds only a.txt, because "docs" and "Отчёты" do not match it and so the text files
// inside them are not reached. "*.TXT" gives the same result, which shows that letter case does
// not count. "*.*" and "*" must agree, README and the folders without a dot included.
INSTANTIATE_TEST_SUITE_P(
    Masks, InjectMaskTest,
    ::testing::Values(TMaskCase{"*.txt", {"Inj\\a.txt"}},
                      TMaskCase{"*.*",
                                {"Inj\\README", "Inj\\a.txt", "Inj\\docs\\README", "Inj\\docs\\c.txt", "Inj\\notes.doc",
                                 "Inj\\Отчёты\\итог.TXT"}},
                      TMaskCase{"*", {"Inj\\README", "Inj\\a.txt", "Inj\\docs\\README", "Inj\\docs\\c.txt",
                                      "Inj\\notes.doc", "Inj\\Отчёты\\итог.TXT"}},
                      TMaskCase{"*.TXT", {"Inj\\a.txt"}},
                      TMaskCase{"*.xls", {}}));

// The separator changes on the way: "/" on the sender's disk, "\" in the entry name, "/" again on
// the receiver's disk and "\" in the recorded row. The test does not create "in/", so extraction
// has to make it and the nested folders.
TEST_F(ContentsTest, SubfolderFilesArriveInTheirSubfolderAndAreRecordedWithBackslashes)
{
    MakeFile("out/docs/c.txt", "c");
    MakeFile("out/docs/Бланки/счёт.ert", "form");
    const QString archive = MakeExchangeArchive("ab.zip", Password);
    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), Password);
    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), Password);

    EXPECT_EQ(FolderContents(Path("in")), (QMap<QString, QByteArray>{{"docs/c.txt", "c"}, {"docs/Бланки/счёт.ert", "form"}}));
    QStringList files = Files(Rows("file_shot2", sideB_));
    files.sort();
    EXPECT_EQ(files, (QStringList{"docs\\c.txt", "docs\\Бланки\\счёт.ert"}));
    EXPECT_TRUE(job_.Lines().contains(
        TRecordedLine(QStringLiteral("Извлекается файл в \"%1\"...").arg(Path("in/docs/c.txt")))));
}

TEST_F(ContentsTest, BakExclusionKeepsFilesOutOnTheSendingSide)
{
    MakeFile("out/a.txt", "a");
    MakeFile("out/old.BAK", "o");
    MakeFile("out/docs/x.bak", "x");
    MakeFile("out/docs/keep.txt", "k");
    MakeFile("out/temp.tmp", "t");
    const QString archive = MakeExchangeArchive("ab.zip");
    // The exclusions are one text with a mask on each line. Spaces and tabs around a mask are
    // dropped and the blank line is skipped; were it taken as a mask, it could affect the result.
    // "*.bak" also covers old.BAK and docs/x.bak, so case is ignored and subfolders are included.
    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QStringLiteral("  *.bak  \r\n\r\n\t*.tmp\r\n"), QString());
    EXPECT_EQ(InjectedNames(EntryNames(archive)), (QStringList{"Inj\\a.txt", "Inj\\docs\\keep.txt"}));
}

// The expected paths are sorted and use "/"; the same list is checked against the folder and
// against the recorded rows.
struct TExclusionCase {
    const char* exclusions;
    QStringList extracted;
};

class ReceiveExclusionTest : public ContentsTest, public ::testing::WithParamInterface<TExclusionCase> {};

// The receive side matches its exclusions against the path below "Inj\",
// subfolders included; the archive comes from Info-ZIP with "/" names.
TEST_P(ReceiveExclusionTest, ExclusionsAreMatchedAgainstThePathBelowInj)
{
    REQUIRE_TOOL("zip");
    MakeFile("peer/Inj/a.txt", "a");
    MakeFile("peer/Inj/old.bak", "o");
    MakeFile("peer/Inj/docs/x.bak", "x");
    MakeFile("peer/Inj/docs/keep.txt", "k");
    const QString archive = Path("from-peer.zip");
    // Run from the folder above "Inj", so that entry names start with "Inj/". With -r the tool
    // also stores entries for the folders themselves, and these must lead to neither a row nor an
    // error.
    const TToolRun made = RunTool("zip", {"-q", "-r", "-P", Password, archive, "Inj"}, Path("peer"));
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), GetParam().exclusions, Password);

    QStringList extracted = FolderContents(Path("in")).keys();
    EXPECT_EQ(extracted, GetParam().extracted);
    QStringList recorded = Files(Rows("file_shot2", sideB_));
    // Rows hold "\" and the expected paths "/". Comparing them shows that an excluded file is not
    // recorded either, so it will not be reported to the peer as received.
    recorded.replaceInStrings("\\", "/");
    recorded.sort();
    EXPECT_EQ(recorded, GetParam().extracted);
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
}

INSTANTIATE_TEST_SUITE_P(Exclusions, ReceiveExclusionTest,
                         ::testing::Values(TExclusionCase{"", {"a.txt", "docs/keep.txt", "docs/x.bak", "old.bak"}},
                                           TExclusionCase{" *.bak\r\n", {"a.txt", "docs/keep.txt"}},
                                           TExclusionCase{"docs\\*", {"a.txt", "old.bak"}},
                                           TExclusionCase{"DOCS/*\r\n*.TXT", {"old.bak"}}));

TEST_F(ContentsTest, PeersListIsComparedWithoutRegardToCyrillicCase)
{
    MakeFile("out/Отчёт.txt", "r", Monday);
    MakeFile("out/Бланк.ert", "b", Monday);
    AddRow("file_shot", sideA_, {"ОТЧЁТ.TXT", Monday, 1});
    AddRow("file_shot", sideA_, {"бланк.ERT", Monday.addSecs(60), 1});
    // This row equals the file on disk exactly but belongs to the other side. If InjectFiles read
    // it for side A, mode 2 would leave the file out and the last check would fail.
    AddRow("file_shot", sideB_, {"Бланк.ert", Monday, 1});

    const QString mode1 = MakeExchangeArchive("mode1.zip");
    InjectFiles(job_, *db_, sideA_, mode1, Path("out/"), "*.*", 1, QString(), QString());
    EXPECT_EQ(InjectedNames(EntryNames(mode1)), QStringList());

    const QString mode2 = MakeExchangeArchive("mode2.zip");
    InjectFiles(job_, *db_, sideA_, mode2, Path("out/"), "*.*", 2, QString(), QString());
    EXPECT_EQ(InjectedNames(EntryNames(mode2)), QStringList{"Inj\\Бланк.ert"}) << "its date differs at the peer";
}

TEST_F(ContentsTest, ReceivingAFileAgainUpdatesItsRowWhateverTheLetterCase)
{
    AddRow("file_shot2", sideB_, {"DOCS\\ОТЧЁТ.TXT", Monday.addDays(-10), 5});
    MakeFile("out/docs/Отчёт.txt", "new report", Monday);
    const QString archive = MakeExchangeArchive("ab.zip");
    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), QString());
    ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in/"), QString(), QString());

    const QList<TShotRow> rows = Rows("file_shot2", sideB_);
    ASSERT_EQ(rows.size(), 1);
    // The existing row is found without regard to case and keeps its own spelling; only date and
    // size are renewed. A second row for the same file would make the list sent to the peer name
    // it twice.
    EXPECT_EQ(rows[0].file, "DOCS\\ОТЧЁТ.TXT");
    EXPECT_EQ(rows[0].modified, Monday);
    EXPECT_EQ(rows[0].size, 10);
}

// A folder that is missing, empty or the root (also through a link) is one
// error line; nothing is gathered, nothing extracted, the archive stays.
TEST_F(ContentsTest, UnusableInjectionFolderIsAnErrorLineAndTheArchiveStays)
{
    const QString archive = MakeExchangeArchive("ab.zip");
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Change));
        // The path is chosen so that an extraction that accepted "/" as its folder would leave a
        // visible trace in /tmp, which is checked after each receive.
        ASSERT_TRUE(zip.AddFromMemory("Inj\\tmp\\pwned.txt", "pwned"));
        ASSERT_TRUE(zip.Close());
    }
    ASSERT_TRUE(QFile::link("/", Path("root-link")));
    const QByteArray before = testsupport::ReadFile(archive);
    struct TCase {
        QString folder;
        const char* sendStart;
        // Null skips the receive half. A folder that does not exist is an error only for sending;
        // other tests extract into folders they have not created.
        const char* receiveStart;
    };
    const QString unset = QStringLiteral("Ошибка! Не задана папка");
    for (const TCase& c : {TCase{Path("nowhere/"), "Ошибка! Не найдена папка", nullptr},
                           TCase{QString(), "Ошибка! Не задана папка с файлами для отправки, файлы не добавлены",
                                 "Ошибка! Не задана папка для полученных файлов, файлы не извлечены"},
                           TCase{"/", "Ошибка! Не задана папка с файлами для отправки (корень \"/\"",
                                 "Ошибка! Не задана папка для полученных файлов (корень \"/\""},
                           TCase{Path("root-link/"), "Ошибка! Не задана папка с файлами для отправки (корень",
                                 "Ошибка! Не задана папка для полученных файлов (корень"}}) {
        SCOPED_TRACE(c.folder.toStdString());
        // Emptied before each half, so that the count of exactly one error line belongs to a
        // single call.
        job_.Clear();
        InjectFiles(job_, *db_, sideA_, archive, c.folder, "*.*", 0, QString(), QString());
        ASSERT_EQ(job_.ErrorTexts().size(), 1);
        EXPECT_TRUE(job_.ErrorTexts()[0].startsWith(QString::fromUtf8(c.sendStart))) << job_.ErrorTexts()[0].toStdString();
        if (!c.receiveStart)
            continue;
        job_.Clear();
        ExtractInjectedFiles(job_, *db_, sideB_, archive, c.folder, QString(), QString());
        ASSERT_EQ(job_.ErrorTexts().size(), 1);
        EXPECT_TRUE(job_.ErrorTexts()[0].startsWith(QString::fromUtf8(c.receiveStart))) << job_.ErrorTexts()[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists("/tmp/pwned.txt"));
        EXPECT_TRUE(Rows("file_shot2", sideB_).isEmpty());
    }
    EXPECT_EQ(testsupport::ReadFile(archive), before);
}

// The folder disappears while the files are being added: the files added
// before are read only when the archive is saved, so the save fails, and the
// archive must stay as it was, with no temporary file left beside it.
TEST_F(ContentsTest, FolderVanishingDuringTheRunLeavesTheArchiveAsItWas)
{
    MakeFile("out/a.txt", "a");
    MakeFile("out/b.txt", "b");
    const QString archive = MakeExchangeArchive("exchange/ab.zip", Password);
    const QByteArray before = testsupport::ReadFile(archive);
    // The line naming b.txt is written before that file is opened, so the hook removes the folder
    // when a.txt is already queued and b.txt is not. That gives one error line for b.txt and then
    // a failed save for a.txt.
    job_.onLine = [&](const QString& line) {
        if (line.contains("\"b.txt\""))
            QDir(Path("out")).removeRecursively();
    };

    try {
        InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), Password);
        // FAIL records the failure and returns without throwing, so the handler below cannot
        // swallow it.
        FAIL() << "the failed save must be reported";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("архив оставлен без изменений"))) << e.what();
    }
    EXPECT_EQ(testsupport::ReadFile(archive), before);
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    EXPECT_EQ(QDir(Path("exchange")).entryList(QDir::Files | QDir::Hidden), QStringList{"ab.zip"});
    EXPECT_EQ(job_.ErrorTexts().size(), 1) << "b.txt vanished before it was added";
}

TEST_F(ContentsTest, NothingToSendLeavesTheArchiveUntouched)
{
    // An empty folder must not become an entry of its own, and the only file is excluded, so there
    // is nothing to add. The job then stays silent altogether, not just free of errors.
    QDir().mkpath(Path("out/empty"));
    MakeFile("out/skip.bak", "b");
    const QString archive = MakeExchangeArchive("ab.zip");
    const QByteArray before = testsupport::ReadFile(archive);
    InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, "*.bak", QString());
    EXPECT_EQ(testsupport::ReadFile(archive), before);
    EXPECT_TRUE(job_.IsEmpty());
}

// Windows peers turn the password into bytes with their code page, so the
// program does so with its CodePage setting, never with UTF-8.
TEST_F(ContentsTest, PasswordBytesFollowTheCodePageSetting)
{
    // Cyrillic letters have different bytes in CP1251, CP866 and UTF-8. An ASCII password would be
    // the same in all three and the test would prove nothing.
    const QString password = QStringLiteral("пароль");
    MakeFile("out/a.txt", "a");
    for (const QByteArray& codePage : {QByteArray("CP1251"), QByteArray("CP866")}) {
        // Has to be set before the calls below, which get the password as text and turn it into
        // bytes by this setting. The archive itself is created with the bytes worked out directly,
        // so both ways must agree.
        job_.settings.SetCodePage(codePage);
        const QString archive = Path("ab-" + QString::fromLatin1(codePage) + ".zip");
        {
            TZipArchive zip;
            ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Create, ZipPasswordBytes(password, codePage)));
            ASSERT_TRUE(zip.AddFromMemory("1cv7.dat", "data"));
            ASSERT_TRUE(zip.Close());
        }
        InjectFiles(job_, *db_, sideA_, archive, Path("out/"), "*.*", 0, QString(), password);

        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Read, ZipPasswordBytes(password, codePage)));
        const auto entry = zip.Find("Inj\\a.txt");
        ASSERT_TRUE(entry) << codePage.constData();
        QByteArray data;
        EXPECT_TRUE(zip.ExtractToMemory(*entry, data)) << codePage.constData();
        EXPECT_EQ(data, "a");
        TZipArchive utf8;
        ASSERT_TRUE(utf8.Open(archive, TZipArchive::TMode::Read, password.toUtf8()));
        EXPECT_FALSE(utf8.PasswordOpens(*entry)) << codePage.constData();

        // Each code page gets its own folder, so a file left by the first round cannot make the
        // second one pass.
        ExtractInjectedFiles(job_, *db_, sideB_, archive, Path("in-" + QString::fromLatin1(codePage) + "/"), QString(), password);
        EXPECT_EQ(FolderContents(Path("in-" + QString::fromLatin1(codePage))).value("a.txt"), "a");
    }
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
}
