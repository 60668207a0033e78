#include "ContentsFixture.h"

#include "core/engine/contents/ReceivedList.h"
#include "core/engine/contents/ReceivedListText.h"
#include "platform/CodePage.h"

#include <QFileInfo>

using namespace testsupport;

namespace {

const QString Password = QStringLiteral("s3cret");

// Turns the rows into one text in the order given, so that a single comparison covers names,
// moments, sizes and row order.
QString Describe(const QList<TShotRow>& rows)
{
    QStringList lines;
    for (const TShotRow& row : rows)
        lines << row.file + u';' + ReceivedListMoment(row.modified) + u';' + QString::number(row.size);
    return lines.join(u'\n');
}

// An archive from a Windows peer: its list in CP1251, "\" in the paths.
QString PeerArchive(ContentsTest&, const QString& path, const QByteArray& list, const QString& password)
{
    TZipArchive zip;
    // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
    // function that returns a QString.
    EXPECT_TRUE(zip.Open(path, TZipArchive::TMode::Create, ZipPasswordBytes(password, "CP1251")));
    EXPECT_TRUE(zip.AddFromMemory("1cv7.dat", "data"));
    EXPECT_TRUE(zip.AddFromMemory("InjFileList.txt", list));
    EXPECT_TRUE(zip.Close());
    return path;
}

} // namespace

TEST_F(ContentsTest, EmptyReceivedTableStillGivesAnEmptyListEntry)
{
    REQUIRE_TOOL("unzip");
    // This row belongs to side A and the list is written for side B, so the entry must come out
    // empty although the table is not.
    AddRow("file_shot2", sideA_, {"other side's file.txt", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 6)), 7});
    const QString archive = MakeExchangeArchive("exchange/ab.zip", Password);

    WriteReceivedList(job_, *db_, sideB_, archive, Password);

    const QMap<QString, QByteArray> contents = ArchiveContents(archive, Password);
    // The presence of the entry is checked first, because value() gives an empty array for a
    // missing key as well and the next check would pass without any entry.
    ASSERT_TRUE(contents.contains("InjFileList.txt"));
    EXPECT_EQ(contents.value("InjFileList.txt"), QByteArray());
    const TToolRun test = RunTool("unzip", {"-t", "-P", Password, archive});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
}

TEST_F(ContentsTest, ReceivedListIsWrittenInTheCodePageInTableOrder)
{
    // The docs row is added before a.txt and must stay first in the text: the list follows the
    // table and is not sorted by name.
    AddRow("file_shot2", sideB_, {"docs\\Отчёт за март.ert", QDateTime(QDate(2026, 3, 31), QTime(7, 5, 0)), 2048});
    AddRow("file_shot2", sideB_, {"a.txt", QDateTime(QDate(2026, 1, 2), QTime(0, 0, 0)), 0});
    const QString archive = MakeExchangeArchive("exchange/ba.zip", Password);

    job_.settings.SetCodePage("CP1251");
    WriteReceivedList(job_, *db_, sideB_, archive, Password);

    // The expected bytes are encoded in the same code page as the job's setting. Midnight is
    // written out as 00:00:00, and no line break follows the last line.
    EXPECT_EQ(ArchiveContents(archive, Password).value("InjFileList.txt"),
              EncodeText(QStringLiteral("docs\\Отчёт за март.ert;31.03.2026 07:05:00;2048\r\na.txt;02.01.2026 00:00:00;0"),
                         "CP1251"));
}

// Good lines are kept and each bad one is named, instead of dropping the
// rest of the list at the first line that does not read.
TEST_F(ContentsTest, PeersListIsReadIntoFileShotAndDeletedFromTheArchive)
{
    AddRow("file_shot", sideA_, {"DOCS\\ОТЧЁТ.ERT", QDateTime(QDate(2025, 1, 1), QTime(1, 1, 0)), 1});
    AddRow("file_shot", sideB_, {"b.txt", QDateTime(QDate(2025, 1, 1), QTime(1, 1, 0)), 1});
    const QString list = QStringLiteral("docs\\Отчёт.ert;5.3.2026 9:01:02;10\r\n"
                                        "b.txt;06.03.2026;20\r\n"
                                        "bad date.txt;32.13.2026 10:00:00;5\r\n"
                                        "bad size.txt;05.03.2026 10:00:00;many\r\n"
                                        "\r\n"
                                        "nothing useful\r\n"
                                        "semi;colon.txt;07.03.2026 23:59:58;30");
    const QString archive = PeerArchive(*this, Path("ba.zip"), EncodeText(list, "CP1251"), Password);

    ReadReceivedList(job_, *db_, sideA_, archive, Password);

    EXPECT_EQ(Describe(Rows("file_shot", sideA_)).toStdString(),
              QStringLiteral("DOCS\\ОТЧЁТ.ERT;05.03.2026 09:01:02;10\n"
                             "b.txt;06.03.2026 00:00:00;20\n"
                             "semi;colon.txt;07.03.2026 23:59:58;30")
                  .toStdString());
    EXPECT_EQ(Rows("file_shot", sideB_).size(), 1) << "the other exchange's rows are not touched";
    EXPECT_EQ(job_.ErrorTexts(),
              (QStringList{
                  QStringLiteral("Ошибка! Не читается строка 3 списка полученных файлов \"InjFileList.txt\": \"bad date.txt;32.13.2026 10:00:00;5\""),
                  QStringLiteral("Ошибка! Не читается строка 4 списка полученных файлов \"InjFileList.txt\": \"bad size.txt;05.03.2026 10:00:00;many\""),
                  QStringLiteral("Ошибка! Не читается строка 6 списка полученных файлов \"InjFileList.txt\": \"nothing useful\"")}));
    EXPECT_EQ(EntryNames(archive), QStringList{"1cv7.dat"});
    EXPECT_EQ(ArchiveContents(archive, Password).value("1cv7.dat"), "data");
}

TEST_F(ContentsTest, WrongPasswordKeepsThePeersListInTheArchive)
{
    const QString archive = PeerArchive(*this, Path("ba.zip"), "a.txt;05.03.2026 09:01:02;10", Password);
    const QByteArray before = testsupport::ReadFile(archive);
    for (const QString& password : {QStringLiteral("wrong"), QString()}) {
        job_.Clear();
        ReadReceivedList(job_, *db_, sideA_, archive, password);
        EXPECT_EQ(job_.ErrorTexts(), QStringList{QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву")});
    }
    EXPECT_EQ(testsupport::ReadFile(archive), before);
    EXPECT_TRUE(Rows("file_shot", sideA_).isEmpty());
}

TEST_F(ContentsTest, ArchiveWithoutListOrMissingIsLeftAlone)
{
    const QString archive = MakeExchangeArchive("ba.zip");
    const QByteArray before = testsupport::ReadFile(archive);
    ReadReceivedList(job_, *db_, sideA_, archive, QString());
    ReadReceivedList(job_, *db_, sideA_, Path("missing.zip"), QString());
    EXPECT_EQ(testsupport::ReadFile(archive), before);
    EXPECT_FALSE(QFileInfo::exists(Path("missing.zip")));
    EXPECT_TRUE(job_.IsEmpty());
}

TEST_F(ContentsTest, ListFromInfoZipIsReadAndRemoved)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("7z");
    MakeFile("peer/InjFileList.txt", "a.txt;05.03.2026 09:01:02;10\r\nb.txt;05.03.2026 09:01:04;11");
    MakeFile("peer/1cv7.dat", "data");
    const QString archive = Path("ba.zip");
    // The tool runs inside the peer folder, so that the entries get bare names without a folder in
    // front.
    ASSERT_EQ(RunTool("zip", {"-q", "-P", Password, archive, "1cv7.dat", "InjFileList.txt"}, Path("peer")).exitCode, 0);

    ReadReceivedList(job_, *db_, sideA_, archive, Password);

    EXPECT_EQ(Rows("file_shot", sideA_).size(), 2);
    // A second program tests the archive after the removal, since taking out an entry must leave
    // the remaining data and the directory of the archive consistent.
    const TToolRun test = RunTool("7z", {"t", "-p" + Password, archive});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_FALSE(test.output.contains("InjFileList.txt"));
}
