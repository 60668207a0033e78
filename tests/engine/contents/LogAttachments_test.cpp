#include "ContentsFixture.h"

#include "core/engine/contents/LogAttachments.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

using namespace testsupport;

namespace {

const QString Password = QStringLiteral("s3cret");
// Both sides must agree on this time after a trip through the archive. The seconds are even
// because the classic ZIP time field counts in steps of two, so 21:30:11 could not be held there
// exactly.
const QDateTime Evening(QDate(2026, 3, 5), QTime(21, 30, 10));

// Keeps the entries below the log folder and sorts them, so that the order inside the archive does
// not matter. The sort goes by character code: "2026..." comes before "FTP...", and "[1]..." comes
// last.
QStringList LogEntries(const QStringList& names)
{
    QStringList logs;
    for (const QString& name : names)
        if (name.startsWith(QStringLiteral("quorvandellogs\\")))
            logs << name;
    logs.sort();
    return logs;
}

} // namespace

TEST_F(ContentsTest, HistoryFilesTravelToThePeersLogsFolderNamedAfterTheArchive)
{
    REQUIRE_TOOL("7z");
    MakeFile("home/Logs/2026-03-05.txt", "09:00:00 [Склад] - Вход в процесс выгрузки\r\n", Evening);
    MakeFile("home/Logs/[1] Склад_2026-03-05.txt", "exchange history\r\n", Evening);
    MakeFile("home/Logs/FTP2026-03-05.TXT", "ftp history\r\n", Evening);
    MakeFile("home/Logs/notes.log", "not a history file");
    MakeFile("home/Logs/0B2.zip/peer.txt", "came from a peer, never sent on");
    const QString archive = MakeExchangeArchive("exchange/0A1.zip", Password);

    AttachLogs(job_, archive, Password);

    EXPECT_EQ(LogEntries(EntryNames(archive)),
              (QStringList{"quorvandellogs\\2026-03-05.txt", "quorvandellogs\\FTP2026-03-05.TXT",
                           "quorvandellogs\\[1] Склад_2026-03-05.txt"}));
    EXPECT_TRUE(job_.Lines().contains(TRecordedLine(QStringLiteral("Добавляем к архиву логи \"2026-03-05.txt\"..."))));
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();
    const TToolRun test = RunTool("7z", {"t", "-p" + Password, archive});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();

    // The receiving side, with its own program folder.
    qputenv("QUORVANDEL_HOME", Path("peer-home").toUtf8());
    ResetProgramFolder();
    job_.Clear();
    ExtractLogs(job_, archive, Password);

    const QString landed = Path("peer-home/Logs/0A1.zip/");
    EXPECT_EQ(FolderContents(Path("peer-home/Logs")),
              (QMap<QString, QByteArray>{{"0A1.zip/2026-03-05.txt", "09:00:00 [Склад] - Вход в процесс выгрузки\r\n"},
                                         {"0A1.zip/FTP2026-03-05.TXT", "ftp history\r\n"},
                                         {"0A1.zip/[1] Склад_2026-03-05.txt", "exchange history\r\n"}}));
    EXPECT_EQ(QFileInfo(landed + "2026-03-05.txt").lastModified(), Evening);
    EXPECT_TRUE(job_.Lines().contains(
        TRecordedLine(QStringLiteral("Извлекается лог в \"%1\"...").arg(landed + "2026-03-05.txt"))));
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << job_.Dump();

    // The peer's logs lie in a subfolder and so are never sent on.
    const QString next = MakeExchangeArchive("exchange/next.zip", Password);
    AttachLogs(job_, next, Password);
    EXPECT_TRUE(LogEntries(EntryNames(next)).isEmpty());
}

TEST_F(ContentsTest, WithoutHistoryFilesTheArchiveIsNotOpened)
{
    MakeFile("home/Logs/old.log", "x");
    const QString archive = MakeExchangeArchive("exchange/0A1.zip");
    const QByteArray before = testsupport::ReadFile(archive);
    AttachLogs(job_, archive, QString());
    AttachLogs(job_, Path("exchange/missing.zip"), QString());
    EXPECT_EQ(testsupport::ReadFile(archive), before);
    EXPECT_FALSE(QFileInfo::exists(Path("exchange/missing.zip")));
    EXPECT_TRUE(job_.IsEmpty());
}

// An existing log of the same name is replaced; the entry's folders inside
// the archive are dropped, so no name can reach outside the target folder.
TEST_F(ContentsTest, PeerLogsReplaceOlderCopiesAndStayInTheirFolder)
{
    const QString archive = Path("exchange/0A1.zip");
    QDir().mkpath(Path("exchange"));
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(archive, TZipArchive::TMode::Create));
        ASSERT_TRUE(zip.AddFromMemory("quorvandellogs\\day.txt", "new day"));
        // Both kinds of slash have to be understood here. With its folders dropped, this entry
        // becomes plain escape.txt in the target folder.
        ASSERT_TRUE(zip.AddFromMemory("quorvandellogs/../../../escape.txt", "tries to leave"));
        ASSERT_TRUE(zip.AddFromMemory("quorvandellogs\\day.log", "not a log"));
        ASSERT_TRUE(zip.AddFromMemory("other\\x.txt", "not a log"));
        // The archive must be closed before ExtractLogs opens it, as the entries are complete on
        // disk only then.
        ASSERT_TRUE(zip.Close());
    }
    MakeFile("home/Logs/0A1.zip/day.txt", "old day");

    ExtractLogs(job_, archive, QString());

    EXPECT_EQ(FolderContents(Path("home/Logs")),
              (QMap<QString, QByteArray>{{"0A1.zip/day.txt", "new day"}, {"0A1.zip/escape.txt", "tries to leave"}}));
    // These are the two places a kept path would lead to. From home/Logs/0A1.zip, three steps up
    // end beside home; with the quorvandellogs folder still in front, one step is used up and the
    // path ends inside home.
    EXPECT_FALSE(QFileInfo::exists(Path("escape.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("home/escape.txt")));
}

TEST_F(ContentsTest, WrongPasswordLeavesEachLogOutWithAnErrorLine)
{
    MakeFile("home/Logs/a.txt", "a");
    MakeFile("home/Logs/b.txt", "b");
    const QString archive = MakeExchangeArchive("exchange/0A1.zip", Password);
    AttachLogs(job_, archive, Password);
    QDir(Path("home/Logs")).removeRecursively();
    job_.Clear();

    ExtractLogs(job_, archive, QStringLiteral("wrong"));

    const QString target = Path("home/Logs/0A1.zip/a.txt");
    EXPECT_EQ(job_.ErrorTexts(),
              (QStringList{QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву, файл \"%1\" не извлечен").arg(target),
                           QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву, файл \"%1\" не извлечен")
                               .arg(Path("home/Logs/0A1.zip/b.txt"))}));
    EXPECT_TRUE(FolderContents(Path("home/Logs")).isEmpty());
}

TEST_F(ContentsTest, MissingPeerArchiveGivesNoLogs)
{
    ExtractLogs(job_, Path("exchange/0A1.zip"), QString());
    EXPECT_TRUE(job_.IsEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("exchange/0A1.zip")));
    EXPECT_FALSE(QFileInfo::exists(Path("home/Logs/0A1.zip")));
}
