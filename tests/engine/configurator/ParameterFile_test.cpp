/*
 * Checks how the batch parameter file for the 1C Configurator is composed, named and written. The
 * parameterised cases compare the lines built for receive, send and archive requests with complete
 * expected lists. Short tests pin the code list, the time stamp, the log path and the failure
 * text. The last group writes files into a sandboxed program folder while a virtual clock fixes
 * the moment, so each file name can be worked out in advance. Parameter file and log share one
 * base name, which is why a name counts as free only when both are.
 */
#include "RecordingJob.h"
#include "ScopedProgramFolder.h"

#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/engine/configurator/ParameterFile.h"
#include "platform/CodePage.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

using namespace testsupport;

namespace {

// Gives UTF-8 text, so a failed comparison prints readable strings, Cyrillic included.
std::string S(const QString& text)
{
    return text.toStdString();
}

// A path without extension: the expected lines add ".log" to it. It must stay above ReceiveHead,
// which is built from it, because objects of one source file are initialised in the order they are
// defined.
const QString Base = QStringLiteral("/q/TempFiles/2026050409000000");

struct TLinesCase {
    // Becomes the last part of the test's name, so it must be unique within the list and hold no
    // spaces or punctuation.
    const char* name;
    TParameterFileRequest request;
    // True turns the expected Quit=1 into Quit=0, which leaves the Configurator open after the
    // exchange.
    bool noClose;
    QStringList expected;
};

// Builds the expected maintenance section: the header, then ten keys in fixed order, with only the
// key named by on set to 1. RepairSection("Pack") gives nine lines ending in =0 and then Pack=1.
// The order matters because the lists are compared as joined text.
QStringList RepairSection(const QString& on)
{
    QStringList lines{QStringLiteral("[CheckAndRepair]")};
    for (const char* key : {"Repair", "SkipUnresolved", "CreateForUnresolved", "Reconstruct", "PhysicalIntegrity",
                            "Reindex", "LogicalIntegrity", "RecalcSecondaries", "RecalcTotals", "Pack"})
        lines << QString::fromLatin1(key) + (on == QLatin1String(key) ? QStringLiteral("=1") : QStringLiteral("=0"));
    return lines;
}

// Covers the send and receive requests; the archive case fills its own request, since it needs a
// target file instead of codes.
TParameterFileRequest Exchange(TConfiguratorVariant variant, const QString& codes, bool shared,
                               const QString& service = {}, bool alsoWrite = false)
{
    TParameterFileRequest r;
    r.Variant = variant;
    r.Codes = codes;
    r.SharedMode = shared;
    r.ServiceList = service;
    r.AlsoWrite = alsoWrite;
    return r;
}

// A service list in which every value is 0 counts as no maintenance: its case expects neither
// CheckAndRepair=1 nor the section.
const QString AllOff = QStringLiteral("\r\nRepair=0\r\nSkipUnresolved=0\r\nPack=0");
// One value of 1 is enough to bring in the whole section. Keys the list leaves out, such as
// SkipUnresolved, are expected there as 0.
const QString OnlyPack = QStringLiteral("\r\nRepair=0\r\nReindex=0\r\nPack=1");

// Fits only cases without maintenance, because CheckAndRepair=1 belongs between AutoExchange and
// Output and cannot be appended to this list.
const QStringList ReceiveHead{QStringLiteral("[General]"), QStringLiteral("AutoExchange=1"),
                              QStringLiteral("Output=") + Base + QStringLiteral(".log"), QStringLiteral("Quit=1"),
                              QStringLiteral("[AutoExchange]")};

class ParameterLinesTest : public ::testing::TestWithParam<TLinesCase> {};

TEST_P(ParameterLinesTest, WritesTheLinesOfTheVariant)
{
    const TLinesCase& c = GetParam();
    // Joining the lines makes a missing, extra or misplaced line fail, and prints both lists
    // whole.
    EXPECT_EQ(S(ParameterFileLines(c.request, Base, c.noClose).join(u'\n')), S(c.expected.join(u'\n')));
}

// Receiving writes ReadFrom and sending writes WriteTo; a receive with AlsoWrite set carries both
// with the same codes.
INSTANTIATE_TEST_SUITE_P(
    Variants, ParameterLinesTest,
    ::testing::Values(
        TLinesCase{"ReceiveWithoutService", Exchange(TConfiguratorVariant::Receive, "*", true), false,
                   ReceiveHead + QStringList{"SharedMode=1", "ReadFrom=*"}},
        TLinesCase{"ReceiveAllServiceOff", Exchange(TConfiguratorVariant::Receive, "01, 02", true, AllOff), false,
                   ReceiveHead + QStringList{"SharedMode=1", "ReadFrom=01, 02"}},
        TLinesCase{"ReceiveOnlyPack", Exchange(TConfiguratorVariant::Receive, "01", true, OnlyPack), false,
                   QStringList{"[General]", "AutoExchange=1", "CheckAndRepair=1", "Output=" + Base + ".log", "Quit=1",
                               "[AutoExchange]", "SharedMode=1", "ReadFrom=01"}
                       + RepairSection("Pack")},
        TLinesCase{"ReceiveExclusiveMerged", Exchange(TConfiguratorVariant::Receive, "01", false, {}, true), false,
                   ReceiveHead + QStringList{"SharedMode=0", "ReadFrom=01", "WriteTo=01"}},
        TLinesCase{"SendKeepsConfiguratorOpen", Exchange(TConfiguratorVariant::Send, "*", true), true,
                   QStringList{"[General]", "AutoExchange=1", "Output=" + Base + ".log", "Quit=0", "[AutoExchange]",
                               "SharedMode=1", "WriteTo=*"}},
        TLinesCase{"SendRepairReindex",
                   Exchange(TConfiguratorVariant::Send, "02", true, QStringLiteral("\r\nReindex=1\r\nPack=0")), false,
                   QStringList{"[General]", "AutoExchange=1", "CheckAndRepair=1", "Output=" + Base + ".log", "Quit=1",
                               "[AutoExchange]", "SharedMode=1", "WriteTo=02"}
                       + RepairSection("Reindex")},
        TLinesCase{"Archive",
                   [] {
                       TParameterFileRequest r;
                       r.Variant = TConfiguratorVariant::Archive;
                       r.SharedMode = false;
                       r.UnloadTarget = QStringLiteral("/arc/Shop_20260504.zip");
                       r.ServiceList = OnlyPack;   // no maintenance in an unload
                       return r;
                   }(),
                   false,
                   QStringList{"[General]", "UnloadData=1", "Output=" + Base + ".log", "Quit=1", "[UnloadData]",
                               "SharedMode=0", "UnloadToFile=/arc/Shop_20260504.zip", "IncludeUserDef=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the ends are trimmed: "  01, 02 " keeps the space after its comma. An empty or blank list
// turns into "*".
TEST(ParameterFileCodes, TrimsTheCodeListOrTakesEveryPeer)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  01, 02 "), QStringLiteral("01, 02")},
        {QStringLiteral("ЦБ"), QStringLiteral("ЦБ")},
        {QString(), QStringLiteral("*")},
        {QStringLiteral(" \t "), QStringLiteral("*")},
    };
    for (const auto& [baseCode, expected] : cases)
        EXPECT_EQ(S(ParameterFileCodes(baseCode)), S(expected)) << S(baseCode);
}

// The order comes from the code list, not from the received codes: {"03", "01"} against " 01,
// 02,03 " gives "01,03". Codes match as a whole, so "0" does not find "01".
TEST(ReceivedCodesOnly, KeepsTheOrderOfTheCodeList)
{
    EXPECT_EQ(S(ReceivedCodesOnly(" 01, 02,03 ", {"03", "01"})), "01,03");
    EXPECT_EQ(S(ReceivedCodesOnly("01,02", {"0"})), "");
    EXPECT_EQ(S(ReceivedCodesOnly("01,02", {})), "");
}

// Milliseconds are padded to two digits but not cut: 5 gives 05, 0 gives 00 and 123 stays 123. The
// stamp is therefore 16 or 17 characters long.
TEST(ParameterFileStamp, EveryPartHasAtLeastTwoDigits)
{
    const QDate day(2026, 5, 4);
    EXPECT_EQ(S(ParameterFileStamp(QDateTime(day, QTime(9, 3, 7, 5)))), "2026050409030705");
    EXPECT_EQ(S(ParameterFileStamp(QDateTime(day, QTime(9, 3, 7, 123)))), "20260504090307123");
    EXPECT_EQ(S(ParameterFileStamp(QDateTime(day, QTime(23, 59, 59, 0)))), "2026050423595900");
}

TEST(ConfiguratorLogPath, ReplacesTheExtension)
{
    EXPECT_EQ(S(ConfiguratorLogPath(QStringLiteral("/q/TempFiles/2026.prm"))), "/q/TempFiles/2026.log");
}

TEST(ParameterFileFailureText, SendKeepsItsOwnWording)
{
    EXPECT_EQ(S(ParameterFileFailureText(TConfiguratorVariant::Receive)), "Ошибка! Невозможно создать пакетный файл 1С");
    EXPECT_EQ(S(ParameterFileFailureText(TConfiguratorVariant::Archive)), "Ошибка! Невозможно создать пакетный файл 1С");
    EXPECT_EQ(S(ParameterFileFailureText(TConfiguratorVariant::Send)), "Ошибка! Невозможно содлать пакетный файл 1С");
}

class WriteParameterFileTest : public SandboxTest {
protected:
    void SetUp() override
    {
        // The sandbox has to be set up before a path inside it is handed to the program folder,
        // hence the optional member filled here and not in a constructor.
        SandboxTest::SetUp();
        programFolder_.emplace(Path("home"));
    }

    // 9:03:07.005 gives the stamp 2026050409030705 that the tests below expect in file names.
    TScopedVirtualClock clock_{QDateTime(QDate(2026, 5, 4), QTime(9, 3, 7, 5))};
    TRecordingJob job_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

TEST_F(WriteParameterFileTest, WritesCodePageLinesWithCrLfIntoTempFiles)
{
    const QString file = WriteParameterFile(Exchange(TConfiguratorVariant::Receive, "ЦБ", true), job_.settings);
    const QString base = Path("home/TempFiles/2026050409030705");
    ASSERT_EQ(S(file), S(base + ".prm"));
    const QByteArray bytes = ReadFile(file);
    // The path and the codes are both expected in CP1251, where "ЦБ" is the bytes D6 C1. The last
    // line ends with CR LF like the others.
    const QByteArray expected = "[General]\r\nAutoExchange=1\r\nOutput=" + EncodeText(base, "CP1251")
                                + ".log\r\nQuit=1\r\n[AutoExchange]\r\nSharedMode=1\r\nReadFrom=\xD6\xC1\r\n";
    EXPECT_EQ(bytes.toStdString(), expected.toStdString());
}

// Both calls see the same stamp, so the second must choose another name or it would overwrite the
// first file and share its log.
TEST_F(WriteParameterFileTest, TwoFilesInOneMillisecondGetTheirOwnNamesAndLogs)
{
    const QString first = WriteParameterFile(Exchange(TConfiguratorVariant::Send, "01", true), job_.settings);
    const QString second = WriteParameterFile(Exchange(TConfiguratorVariant::Receive, "02", true), job_.settings);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(S(first), S(second));
    EXPECT_NE(S(ConfiguratorLogPath(first)), S(ConfiguratorLogPath(second)));
    EXPECT_TRUE(ReadFile(first).contains("WriteTo=01"));
    EXPECT_TRUE(ReadFile(second).contains("ReadFrom=02"));
    // The Output line has to name the second file's own log. Comparing UTF-8 bytes with a CP1251
    // file works as long as the sandbox path is plain ASCII.
    EXPECT_TRUE(ReadFile(second).contains("Output=" + ConfiguratorLogPath(second).toUtf8() + "\r\n"));
}

// The .prm name itself is free here; the old log alone is enough to move on to the suffix _1.
// Otherwise the new run would share a log with the earlier one.
TEST_F(WriteParameterFileTest, NameWhoseLogIsTakenIsPassedOver)
{
    const QString stale = Path("home/TempFiles/2026050409030705.log");
    WriteFile(stale, "left by a run that lost its parameter file");
    const QString file = WriteParameterFile(Exchange(TConfiguratorVariant::Send, "01", true), job_.settings);
    EXPECT_EQ(S(file), S(Path("home/TempFiles/2026050409030705_1.prm")));
}

TEST_F(WriteParameterFileTest, GivesNothingWhenTheFolderCannotBeMade)
{
    // A folder cannot be created where a plain file has its name. The failure is reported as an
    // empty path, not as an exception.
    WriteFile(Path("home/TempFiles"), "a file where the folder should be");
    EXPECT_TRUE(WriteParameterFile(Exchange(TConfiguratorVariant::Send, "01", true), job_.settings).isEmpty());
}

} // namespace
