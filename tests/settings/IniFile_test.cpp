/*
 * Checks how INI text is parsed, how a change is written among lines that must stay as they are,
 * and how files are loaded and saved. The tests in memory parse a string and look at single values
 * or at the whole text that ToUtf8 gives. Those on disk work in a sandbox folder and, where saving
 * matters, compare the file's bytes and the folder's listing, so a leftover temporary file shows
 * as well as a damaged one. Two of them make Save fail on purpose and expect false and an
 * untouched old file.
 */
#include "core/storage/IniFile.h"

#include "ReadOnlyFolder.h"
#include "TestSupport.h"
#include "platform/CodePage.h"

#include <QDir>

#include <csignal>
#include <sys/resource.h>

using testsupport::ReadFile;
using testsupport::SandboxTest;
using testsupport::WriteFile;

namespace {

// Hands the text straight to Parse as UTF-8, so the choice of code page made by Load plays no
// part.
TIniFile Parsed(const QByteArray& utf8)
{
    TIniFile ini;
    ini.Parse(QString::fromUtf8(utf8));
    return ini;
}

} // namespace

// Sections repeated under one name are searched in file order as one: PathTo1C gives first
// although second and third follow, while Late is found in the later [MAIN]. Keys names each key
// once, in the spelling met first.
TEST(IniFile, NamesIgnoreCaseAndTheFirstDuplicateWins)
{
    const TIniFile ini = Parsed("[Main]\nPathTo1C=first\npathto1c=second\n"
                                "[Other]\nKey=other\n"
                                "[MAIN]\nPATHTO1C=third\nLate=late\n");
    EXPECT_EQ(ini.Value("main", "PATHTO1C"), "first");
    EXPECT_EQ(ini.Value("Main", "late"), "late") << "a repeated section is searched too";
    EXPECT_EQ(ini.Value("Main", "Key", "none"), "none") << "keys of another section";
    EXPECT_EQ(ini.Value("Missing", "Key", "def"), "def");
    EXPECT_EQ(ini.Keys("main"), QStringList({"PathTo1C", "Late"}));
}

// Spaces around names and values go, and one matching pair of quotes is taken off, which is how a
// value can keep outer spaces. The first equals sign splits the line, so Equals=a=b gives a=b.
TEST(IniFile, ReadsValuesAsWindowsDoes)
{
    const TIniFile ini = Parsed("stray=before any section\n"
                                "  [ Main ]  \n"
                                "  Spaced  =  value with spaces  \n"
                                "Quoted=\"  kept  \"\n"
                                "Single='x'\n"
                                "Mismatched=\"x'\n"
                                "Empty=\n"
                                "Equals=a=b\n"
                                "; Comment=no\n"
                                "no equals sign here\n"
                                "=no key\n"
                                "Crlf=yes\r\n");
    const struct { const char* key; const char* value; } cases[] = {
        {"Spaced", "value with spaces"}, {"Quoted", "  kept  "}, {"Single", "x"},
        {"Mismatched", "\"x'"}, {"Empty", ""}, {"Equals", "a=b"}, {"Crlf", "yes"},
    };
    // The default differs from every expected value, so an absent key cannot pass for an empty
    // one.
    for (const auto& c : cases)
        EXPECT_EQ(ini.Value("Main", c.key, "absent"), c.value) << c.key;
    EXPECT_FALSE(ini.Contains("Main", "; Comment"));
    EXPECT_FALSE(ini.Contains("Main", "stray"));
    EXPECT_TRUE(ini.Contains("Main", "Empty")) << "an empty value is not an absent key";
}

TEST(IniFile, ChangingAValueKeepsEveryOtherLine)
{
    const QByteArray text = "; written by hand\n"
                            "[Custom]\n"
                            "Unknown=kept\n"
                            "garbage line\n"
                            "\n"
                            "[Main]\n"
                            "dETAILmES=0\n"
                            "Later=x\n"
                            "\n"
                            "[Tail]\n"
                            "A=1\n";
    TIniFile ini = Parsed(text);
    // Both names are found regardless of case, and only the value after the equals sign changes;
    // the file's own spelling dETAILmES stays.
    ini.SetValue("MAIN", "DetailMes", "1");
    // A new key goes below the section's last filled line, before the blank line that parts it
    // from [Tail]. A new section goes to the end of the file, after a blank line.
    ini.SetValue("Main", "NewKey", "new");
    ini.SetValue("Fresh", "Key", "v");
    EXPECT_EQ(ini.ToUtf8(), "; written by hand\n"
                            "[Custom]\n"
                            "Unknown=kept\n"
                            "garbage line\n"
                            "\n"
                            "[Main]\n"
                            "dETAILmES=1\n"
                            "Later=x\n"
                            "NewKey=new\n"
                            "\n"
                            "[Tail]\n"
                            "A=1\n"
                            "\n"
                            "[Fresh]\n"
                            "Key=v\n");
}

// Whatever the program stores must read back the same, and a value must never
// be able to add lines of its own to the file.
TEST(IniFile, WrittenValuesReadBackUnchanged)
{
    // Reading strips outer spaces and a matching pair of quotes, so the writer has to protect such
    // values. A lone quote, or one at the end only, has no partner and must come back as it is.
    const QString values[] = {
        "", "plain", "  leading", "trailing  ", "\"quoted\"", "'single'", "a=b;c",
        "C:\\1Cv77\\BIN\\1cv7s.exe", "Путь к базе", "\"", "x\"",
    };
    for (const QString& value : values) {
        TIniFile ini;
        ini.SetValue("Main", "Key", value);
        EXPECT_EQ(Parsed(ini.ToUtf8()).Value("Main", "Key"), value) << value.toStdString();
    }

    TIniFile ini;
    // The carriage return and each line feed turn into one space: two after x, one after [Main].
    // The rest stays on the line as part of the value.
    ini.SetValue("Main", "PathTo1C", "x\r\n[Main]\nBlockApp=0");
    const TIniFile reread = Parsed(ini.ToUtf8());
    EXPECT_FALSE(reread.Contains("Main", "BlockApp"));
    EXPECT_EQ(reread.Value("Main", "PathTo1C"), "x  [Main] BlockApp=0");
}

class IniFileOnDisk : public SandboxTest {};

TEST_F(IniFileOnDisk, MissingFileLoadsEmptyAndSaveCreatesIt)
{
    TIniFile ini;
    // A missing file is told apart from one that was read, and the object can still be filled and
    // saved.
    EXPECT_EQ(ini.Load(Path("absent.ini")), TIniFile::TLoad::Missing);
    EXPECT_TRUE(ini.Keys("Main").isEmpty());
    ini.SetValue("Main", "Key", "значение");
    ASSERT_TRUE(ini.Save(Path("new.ini")));
    EXPECT_EQ(ReadFile(Path("new.ini")), "[Main]\nKey=значение\n");
    EXPECT_EQ(QDir(Path()).entryList(QDir::Files), QStringList({"new.ini"}));
}

TEST_F(IniFileOnDisk, DecodesAFileThatIsNotUtf8WithItsCodePage)
{
    // The second column is the encoding the bytes are really written in: a missing or unknown
    // CodePage has to fall back to CP1251.
    const struct { QByteArray codePageLine; QByteArray codePage; } cases[] = {
        {"", "CP1251"},
        {"CodePage=CP866\n", "CP866"},
        {"CodePage=NO-SUCH-CODEPAGE\n", "CP1251"},
    };
    const QString path = QString::fromUtf8("C:\\Базы\\Бухгалтерия");
    for (const auto& c : cases) {
        // The section header and the CodePage line are plain ASCII, so they can be read before the
        // encoding of the path is known.
        WriteFile(Path("legacy.ini"), "[Main]\n" + c.codePageLine + "PathTo1C=" + EncodeText(path, c.codePage) + "\n");
        TIniFile ini;
        ASSERT_EQ(ini.Load(Path("legacy.ini")), TIniFile::TLoad::Read);
        EXPECT_EQ(ini.Value("Main", "PathTo1C"), path) << c.codePage.constData();
    }

    // The mark stands before the first bracket; left in the text, it would keep [Main] from being
    // seen as a header.
    WriteFile(Path("utf8.ini"), "\xEF\xBB\xBF[Main]\nPathTo1C=" + path.toUtf8() + "\n");
    TIniFile ini;
    ASSERT_EQ(ini.Load(Path("utf8.ini")), TIniFile::TLoad::Read);
    EXPECT_EQ(ini.Value("Main", "PathTo1C"), path) << "UTF-8 with a byte order mark";
}

TEST_F(IniFileOnDisk, GarbageNeitherCrashesNorHidesTheGoodKeys)
{
    QByteArray garbage("[Main]\nDetailMes=1\n");
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    garbage += QByteArray("\x00\x01\xFF\xFE\x98=\x00\n", 8);
    // A key name of 1048576 letters, still inside [Main], which is where it is looked up after the
    // save.
    garbage += QByteArray(1 << 20, 'x') + "=long\n";
    garbage += "[\n]\n[[]]\n==\n[Unclosed\nKey=in unclosed\n";
    garbage += "[Custom]\nUnknown=kept\n";
    WriteFile(Path("garbage.ini"), garbage);

    TIniFile ini;
    ASSERT_EQ(ini.Load(Path("garbage.ini")), TIniFile::TLoad::Read);
    EXPECT_EQ(ini.Value("Main", "DetailMes"), "1");
    EXPECT_EQ(ini.Value("Unclosed", "Key"), "in unclosed");
    ini.SetValue("Main", "DetailMes", "0");
    ASSERT_TRUE(ini.Save(Path("garbage.ini")));

    TIniFile reread;
    ASSERT_EQ(reread.Load(Path("garbage.ini")), TIniFile::TLoad::Read);
    EXPECT_EQ(reread.Value("Main", "DetailMes"), "0");
    EXPECT_EQ(reread.Value("Custom", "Unknown"), "kept");
    EXPECT_EQ(reread.Value("Main", QString(1 << 20, u'x')), "long");
}

TEST_F(IniFileOnDisk, ReadOnlyFolderFailsAndLeavesTheFileAsItWas)
{
    const QByteArray before = "[Main]\nDetailMes=0\n";
    TReadOnlyFolder folder(Path("ro"), {{"Quorvandel.ini", before}});
    TIniFile ini;
    ASSERT_EQ(ini.Load(folder.FilePath("Quorvandel.ini")), TIniFile::TLoad::Read);
    ini.SetValue("Main", "DetailMes", "1");
    {
        // File permissions do not hold back root, so the failing save runs within this object's
        // scope, which covers nothing else.
        const TUnprivileged asOtherUser;
        EXPECT_FALSE(ini.Save(folder.FilePath("Quorvandel.ini")));
    }
    EXPECT_EQ(ReadFile(folder.FilePath("Quorvandel.ini")), before);
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Quorvandel.ini"}));
}

// A write cut off midway (here by a file size limit, as a full disk would)
// must leave the old file whole and no temporary file behind.
TEST_F(IniFileOnDisk, WriteFailingMidwayLeavesTheOldFileWhole)
{
    const QByteArray before = "[Main]\nPathTo1C=/opt/1c\n";
    WriteFile(Path("Quorvandel.ini"), before);
    TIniFile ini;
    ASSERT_EQ(ini.Load(Path("Quorvandel.ini")), TIniFile::TLoad::Read);
    // 1 MiB of text is 16 times the limit set below, so the write is sure to be cut off.
    ini.SetValue("Custom", "Big", QString(1 << 20, u'x'));

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process; when it is ignored
    // the write fails with an error that Save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the old one can be put back without special rights.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the handler are restored, so that the
    // test's own output is not written under the limit.
    const bool saved = ini.Save(Path("Quorvandel.ini"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(Path("Quorvandel.ini")), before);
    EXPECT_EQ(QDir(Path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Quorvandel.ini"}));
}
