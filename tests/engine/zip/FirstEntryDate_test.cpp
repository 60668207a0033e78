/*
 * Checks what can be read from a zip's local headers alone: the date of the first entry and the
 * list of entry names, with the DOS date conversion beneath them. Archives come from TZipArchive,
 * from the zip tool or from header bytes put together by hand; each is written into the sandbox
 * and then read back by path.
 */
#include "TestSupport.h"

#include "core/engine/zip/DosDateTime.h"
#include "core/engine/zip/FirstEntryDate.h"
#include "core/engine/zip/ZipArchive.h"

#include <QProcess>

using namespace testsupport;

namespace {

class FirstEntryDateTest : public SandboxTest {};

// Builds the fixed 30-byte part of a local header: 4 bytes of signature, 6 zero bytes, time at
// offset 10, date at 12, then 16 zero bytes. Both words go low byte first, as zip stores them.
QByteArray LocalHeader(quint16 time, quint16 date)
{
    QByteArray header("PK\x03\x04", 4);
    header += QByteArray(6, '\0');
    header += char(time & 0xFF);
    header += char(time >> 8);
    header += char(date & 0xFF);
    header += char(date >> 8);
    header += QByteArray(16, '\0');
    return header;
}

} // namespace

TEST_F(FirstEntryDateTest, GivesTheFirstEntrysDateFromTheLocalHeader)
{
    // The seconds are even because DOS time counts in twos, so the date can come back exactly.
    const QDateTime first(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::LocalTime);
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("a.zip"), TZipArchive::TMode::Create, "pw"));
        ASSERT_TRUE(zip.AddFromMemory("1Cv77Dld.id", "x", first));
        // An older second entry: a reader that took the last or the earliest date would fail.
        ASSERT_TRUE(zip.AddFromMemory("data.dat", "y", first.addDays(-100)));
        ASSERT_TRUE(zip.Close());
    }
    EXPECT_EQ(ReadFirstEntryDate(Path("a.zip")), first);
    // The date sits in the first bytes: a cut-off archive still has it.
    WriteFile(Path("cut.zip"), ReadFile(Path("a.zip")).left(40));
    // 40 bytes are the 30 of the fixed header and 10 of the 11 in the name "1Cv77Dld.id", so the
    // reader must not need the whole name.
    EXPECT_EQ(ReadFirstEntryDate(Path("cut.zip")), first);
}

TEST_F(FirstEntryDateTest, BadInputGivesNoDate)
{
    // A DOS date packs year minus 1980, month and day as 7, 4 and 5 bits, so 44 << 9 is the year
    // 2024. The hour sits at bit 11 of the time. The packed values fit their fields but name no
    // real moment.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty.zip", QByteArray()},
        {"garbage.zip", "MZ\x90\x00 garbage and more garbage, nothing like a zip header"},
        {"short.zip", QByteArray("PK\x03\x04\x14\x00", 6)},
        {"month-zero.zip", LocalHeader(0, (44 << 9) | (0 << 5) | 1)},
        {"day-31-april.zip", LocalHeader(0, (44 << 9) | (4 << 5) | 31)},
        {"hour-25.zip", LocalHeader(25 << 11, (44 << 9) | (1 << 5) | 1)},
        {"central-first.zip", QByteArray("PK\x01\x02", 4) + QByteArray(60, '\x21')},
    };
    for (const auto& c : cases) {
        WriteFile(Path(c.name), c.bytes);
        EXPECT_FALSE(ReadFirstEntryDate(Path(c.name)).isValid()) << c.name;
    }
    EXPECT_FALSE(ReadFirstEntryDate(Path("missing.zip")).isValid());
    EXPECT_TRUE(ReadLocalEntryNames(Path("missing.zip")).isEmpty());
    EXPECT_TRUE(ReadLocalEntryNames(Path("garbage.zip")).isEmpty());
}

TEST_F(FirstEntryDateTest, DosDateTimeRoundTripAndClamping)
{
    const QDateTime moment(QDate(2031, 12, 31), QTime(7, 8, 9), Qt::LocalTime);
    // The odd second 9 is stored as 4 steps of two and comes back as 8.
    EXPECT_EQ(FromDosDateTime(ToDosDateTime(moment)), moment.addSecs(-1)) << "two-second steps";
    // DOS dates start in 1980, so an earlier moment is raised to that first day.
    EXPECT_EQ(FromDosDateTime(ToDosDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0)))),
              QDateTime(QDate(1980, 1, 1), QTime(0, 0)));
}

TEST_F(FirstEntryDateTest, LocalEntryNamesInHeaderOrder)
{
    {
        TZipArchive zip;
        ASSERT_TRUE(zip.Open(Path("layer.zip"), TZipArchive::TMode::Create, "pw"));
        ASSERT_TRUE(zip.AddFromMemory("1Cv77Dld.id", "x"));
        ASSERT_TRUE(zip.AddFromMemory(QStringLiteral("Конфиг\\1Cv7.MD"), QByteArray(3000, 'm')));
        ASSERT_TRUE(zip.AddFromMemory("Inj/a.txt", "a"));
        ASSERT_TRUE(zip.Close());
    }
    // Separators come back as "\\" even where the entry was added with "/".
    EXPECT_EQ(ReadLocalEntryNames(Path("layer.zip")),
              (QStringList{"1Cv77Dld.id", QStringLiteral("Конфиг\\1Cv7.MD"), "Inj\\a.txt"}));

    REQUIRE_TOOL("zip");
    WriteFile(Path("in/b.txt"), "b");
    WriteFile(Path("in/sub/c.md"), "c");
    QProcess zip;
    zip.setWorkingDirectory(Path("in"));
    zip.start("zip", {"-q", "-r", "../info.zip", "b.txt", "sub"});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);
    // With -r the zip tool also stores the folder itself, which keeps its trailing separator in
    // the list.
    EXPECT_EQ(ReadLocalEntryNames(Path("info.zip")), (QStringList{"b.txt", "sub\\", "sub\\c.md"}));
}
