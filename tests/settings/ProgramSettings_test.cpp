/*
 * Tests the program settings through real files: a test writes an ini text, reads it into
 * TProgramSettings, changes values with setters, writes, and examines the bytes or a second object
 * that reads them back. Behind much of this stands a comparison of three values for a key: the one
 * last read, the one in memory and the one now in the file. A change in memory alone is written, a
 * change in the file alone is taken over, and a change in both keeps the file's value. The order
 * of Read, setters and Write therefore decides the result.
 */
#include "core/storage/ProgramSettings.h"

#include "ReadOnlyFolder.h"
#include "SmallFileSystem.h"
#include "TestSupport.h"
#include "core/storage/IniFile.h"
#include "core/storage/PasswordHash.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>

using testsupport::ReadFile;
using testsupport::SandboxTest;
using testsupport::SmallFileSystem;
using testsupport::WriteFile;

namespace {

class ProgramSettingsFile : public SandboxTest {
protected:
    QString Ini() const { return Path("Quorvandel.ini"); }

    // Settings read from a file holding `text`.
    void ReadText(TProgramSettings& settings, const QByteArray& text)
    {
        // Replaces the whole file before reading. Called on an object that already holds values,
        // this acts as a reload after an outside edit, not as a fresh start.
        WriteFile(Ini(), text);
        settings.Read(Ini());
    }

    // Parses the file on disk with TIniFile alone, so a check on the result does not depend on how
    // TProgramSettings reads its own output. A failed load marks the test as failed but still
    // returns the object.
    TIniFile Written() const
    {
        TIniFile file;
        EXPECT_EQ(file.Load(Ini()), TIniFile::TLoad::Read);
        return file;
    }
};

// Every setting as text, so one table can state them all.
QString Shown(const TProgramSettings& s, const QString& key)
{
    // Flags go through QString::number and so show as "1" or "0", the same spelling the file uses.
    // A key missing from this table yields an empty std::function, and calling that throws, so a
    // new entry in kDefaults needs a getter here too.
    static const QHash<QString, std::function<QString(const TProgramSettings&)>> getters = {
        {"PathTo1C", [](auto& s) { return s.PathTo1C(); }},
        {"DetailMes", [](auto& s) { return QString::number(s.DetailMes()); }},
        {"NoClose1C", [](auto& s) { return QString::number(s.NoClose1C()); }},
        {"MinimizeConf", [](auto& s) { return QString::number(s.MinimizeConf()); }},
        {"ShowConfMsg", [](auto& s) { return QString::number(s.ShowConfMsg()); }},
        {"ConfErrOnlyShow", [](auto& s) { return QString::number(s.ConfErrOnlyShow()); }},
        {"AutoOff", [](auto& s) { return QString::number(s.AutoOff()); }},
        {"ShowInTray", [](auto& s) { return QString::number(s.ShowInTray()); }},
        {"SoundAlert", [](auto& s) { return QString::number(s.SoundAlert()); }},
        {"SoundTimeout", [](auto& s) { return QString::number(s.SoundTimeout()); }},
        {"SoundFilename", [](auto& s) { return s.SoundFilename(); }},
        {"SaveLog", [](auto& s) { return QString::number(s.SaveLog()); }},
        {"OldFile", [](auto& s) { return QString::number(s.OldFile()); }},
        {"BlockApp", [](auto& s) { return QString::number(s.BlockApp()); }},
        {"BlockMultiTask", [](auto& s) { return QString::number(s.BlockMultiTask()); }},
        {"CodePage", [](auto& s) { return QString::fromLatin1(s.CodePage()); }},
        {"DialCommand", [](auto& s) { return s.DialCommand(); }},
        {"SqlStopCommand", [](auto& s) { return s.SqlStopCommand(); }},
        {"SqlStartCommand", [](auto& s) { return s.SqlStartCommand(); }},
        {"CAFile", [](auto& s) { return s.CAFile(); }},
        {"MailMaxLetterMB", [](auto& s) { return QString::number(s.MailMaxLetterMB()); }},
        {"MailDiskReserveMB", [](auto& s) { return QString::number(s.MailDiskReserveMB()); }},
        {"TransferFloorBytes", [](auto& s) { return QString::number(s.TransferFloorBytes()); }},
        {"TransferFloorSeconds", [](auto& s) { return QString::number(s.TransferFloorSeconds()); }},
    };
    return getters.value(key)(s);
}

// The program settings in the order the file holds them, with their defaults.
const QList<QPair<QString, QString>> kDefaults = {
    {"PathTo1C", ""},        {"DetailMes", "0"},     {"NoClose1C", "0"},
    {"MinimizeConf", "0"},   {"ShowConfMsg", "0"},   {"ConfErrOnlyShow", "0"},
    {"AutoOff", "0"},        {"ShowInTray", "1"},    {"SoundAlert", "1"},
    {"SoundTimeout", "5"},   {"SoundFilename", "default.wav"},
    {"SaveLog", "0"},        {"OldFile", "30"},      {"BlockApp", "0"},
    {"BlockMultiTask", "1"}, {"CodePage", "CP1251"}, {"DialCommand", "rasdial"},
    {"SqlStopCommand", "systemctl stop mssql-server"},
    {"SqlStartCommand", "systemctl start mssql-server"},
    {"CAFile", ""},          {"MailMaxLetterMB", "2048"}, {"MailDiskReserveMB", "256"},
    {"TransferFloorBytes", "1024"}, {"TransferFloorSeconds", "60"},
};

} // namespace

// A missing file is a normal start: each setting in kDefaults has its default, and no password is
// set.
TEST_F(ProgramSettingsFile, NoFileMeansDefaults)
{
    TProgramSettings settings;
    settings.Read(Path("absent.ini"));
    for (const auto& [key, value] : kDefaults)
        EXPECT_EQ(Shown(settings, key), value) << key.toStdString();
    EXPECT_FALSE(settings.HasBlockPassword());
    EXPECT_EQ(settings.Placement("Main"), TWindowPlacement{});
    // The history height and the column widths have no default of their own: the caller passes its
    // current values and gets them back when nothing is stored.
    EXPECT_EQ(settings.HistoryHeight(200), 200);
    EXPECT_EQ(settings.ColumnWidths("RBDLV_", {40, 50}), QList<int>({40, 50}));
}

// Separates two kinds of bad number. A whole number outside the range moves to the nearest limit,
// while text that is no whole number gives the default.
TEST_F(ProgramSettingsFile, ValuesAreClampedAndNonNumbersReadAsDefaults)
{
    // Examples: OldFile "366" becomes 365, but "12abc" and "0x10" give the default 30; blanks
    // around "45" are ignored. A number too long for an integer still counts as a large number, so
    // SoundTimeout ends at 99999. For flags, a nonzero number means 1, even "-1". An empty
    // SoundFilename stays empty instead of becoming "default.wav", whereas an empty or unknown
    // CodePage falls back to CP1251.
    const struct { const char* key; const char* stored; const char* read; } cases[] = {
        {"OldFile", "0", "1"},
        {"OldFile", "366", "365"},
        {"OldFile", "-7", "1"},
        {"OldFile", "12", "12"},
        {"OldFile", "abc", "30"},
        {"OldFile", "12abc", "30"},
        {"OldFile", "", "30"},
        {"OldFile", "0x10", "30"},
        {"OldFile", " 45 ", "45"},
        {"SoundTimeout", "0", "1"},
        {"SoundTimeout", "100000", "99999"},
        {"SoundTimeout", "99999999999999999999999", "99999"},
        {"SoundTimeout", "7.5", "5"},
        {"DetailMes", "1", "1"},
        {"DetailMes", "2", "1"},
        {"DetailMes", "-1", "1"},
        {"DetailMes", "00", "0"},
        {"DetailMes", "yes", "0"},
        {"ShowInTray", "0", "0"},
        {"ShowInTray", "true", "1"},
        {"BlockMultiTask", "99999999999999999999999", "1"},
        {"BlockMultiTask", "", "1"},
        {"SoundFilename", "", ""},
        {"CodePage", "CP866", "CP866"},
        {"CodePage", "NO-SUCH-CODEPAGE", "CP1251"},
        {"CodePage", "", "CP1251"},
        {"MailMaxLetterMB", "0", "1"},
        {"MailMaxLetterMB", "99999999", "1048576"},
        {"MailMaxLetterMB", "4096", "4096"},
        {"MailDiskReserveMB", "-5", "0"},
        {"TransferFloorBytes", "0", "0"},
        {"TransferFloorSeconds", "0", "1"},
    };
    for (const auto& c : cases) {
        // A new object for each case: a reused one would merge the next file with what it already
        // holds.
        TProgramSettings settings;
        ReadText(settings, QByteArray("[Main]\n") + c.key + "=" + c.stored + "\n");
        EXPECT_EQ(Shown(settings, c.key), c.read) << c.key << "=" << c.stored;
    }
}

// The setters apply the same limits as reading does, so a value out of range cannot get in through
// the window either.
TEST(ProgramSettings, SettersClampNumbers)
{
    TProgramSettings settings;
    // The lambdas hold the local settings object by reference, so the cases share it and each
    // checks its getter right after its setter. The 300 given to HistoryHeight is the fallback;
    // 110 comes back because 20 was stored and raised to the minimum.
    const struct { std::function<void(int)> set; std::function<int()> get; int value, expected; } cases[] = {
        {[&](int v) { settings.SetOldFile(v); }, [&] { return settings.OldFile(); }, 0, 1},
        {[&](int v) { settings.SetOldFile(v); }, [&] { return settings.OldFile(); }, 400, 365},
        {[&](int v) { settings.SetSoundTimeout(v); }, [&] { return settings.SoundTimeout(); }, -3, 1},
        {[&](int v) { settings.SetSoundTimeout(v); }, [&] { return settings.SoundTimeout(); }, 123456, 99999},
        {[&](int v) { settings.SetHistoryHeight(v); }, [&] { return settings.HistoryHeight(300); }, 20, 110},
    };
    for (const auto& c : cases) {
        c.set(c.value);
        EXPECT_EQ(c.get(), c.expected) << c.value;
    }
}

// Writes to a file that does not exist yet, the case in which the full set of keys appears,
// including those left at their defaults.
TEST_F(ProgramSettingsFile, WritesEveryKeyInOrderAndReadsItBack)
{
    TProgramSettings settings;
    settings.SetPathTo1C("/opt/1cv77/1cv7s");
    settings.SetDetailMes(true);
    settings.SetShowInTray(false);
    settings.SetSoundTimeout(17);
    settings.SetSoundFilename("Звонок.wav");
    settings.SetOldFile(90);
    settings.SetBlockMultiTask(false);
    settings.SetCodePage("CP866");
    settings.SetDialCommand("/usr/local/bin/dial");
    settings.SetCAFile("/etc/ssl/private-ca.pem");
    settings.SetPlacement("Main", {10, 20, 800, 600, false});
    settings.SetHistoryHeight(150);
    // Set in the opposite order to the one expected in the file, which shows that the order of the
    // keys does not follow the order of the calls.
    settings.SetColumnWidths("ArcLV_", {30});
    settings.SetColumnWidths("RBDLV_", {100, 120});
    ASSERT_TRUE(settings.Write(Ini()));

    const QString text = QString::fromUtf8(ReadFile(Ini()));
    QStringList keys;
    // A section header has no '=', so section() returns it whole, and of a key line it returns the
    // name. Blank lines between sections are dropped.
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        keys.append(line.section('=', 0, 0));
    // BlockPsw is listed although no password was set, and HelpForm and ItemEditForm although no
    // placement was given for them. WineCommand and WinePrefix are not in kDefaults, so this list
    // is where their presence is checked.
    EXPECT_EQ(keys, QStringList({"[Form]", "RBDLV_0", "RBDLV_1", "ArcLV_0",
                                 "[Main]", "Left", "Top", "Width", "Height", "State",
                                 "PathTo1C", "DetailMes", "NoClose1C", "MinimizeConf", "ShowConfMsg",
                                 "ConfErrOnlyShow", "AutoOff", "ShowInTray", "SoundAlert", "SoundTimeout",
                                 "SoundFilename", "SaveLog", "OldFile", "BlockApp", "BlockPsw",
                                 "BlockMultiTask", "HistoryGB.Height", "CodePage", "DialCommand",
                                 "SqlStopCommand", "SqlStartCommand", "CAFile", "MailMaxLetterMB",
                                 "MailDiskReserveMB", "TransferFloorBytes", "TransferFloorSeconds", "WineCommand",
                                 "WinePrefix", "[HelpForm]", "Left", "Top", "Width", "Height", "State",
                                 "[ItemEditForm]", "Left", "Top", "Width", "Height", "State"}));
    EXPECT_TRUE(text.contains("\nDetailMes=1\n")) << "flags are written as 1 and 0";
    EXPECT_TRUE(text.contains("\nShowInTray=0\n"));

    TProgramSettings reread;
    reread.Read(Ini());
    for (const auto& [key, value] : kDefaults)
        EXPECT_EQ(Shown(reread, key), Shown(settings, key)) << key.toStdString();
    EXPECT_EQ(reread.Placement("Main"), (TWindowPlacement{10, 20, 800, 600, false}));
    EXPECT_EQ(reread.HistoryHeight(300), 150);
    // Two widths are stored and three are asked for: the third comes from the caller's list. For a
    // prefix with nothing stored, as in the next check, the caller's list comes back unchanged.
    EXPECT_EQ(reread.ColumnWidths("RBDLV_", {1, 2, 3}), QList<int>({100, 120, 3}));
    EXPECT_EQ(reread.ColumnWidths("GDLV_", {5}), QList<int>({5}));
}

// The bounds handed over with a maximized window are those of the full screen. Storing them would
// lose the size to which the window returns, so a maximized placement changes the state and keeps
// the earlier bounds.
TEST_F(ProgramSettingsFile, MaximizedWindowKeepsItsLastNormalBounds)
{
    TProgramSettings settings;
    ReadText(settings, "[Main]\nLeft=1\nTop=2\nWidth=700\nHeight=700\nState=NORMAL\n");
    settings.SetPlacement("Main", {50, 60, 900, 800, false});
    // Sets the state to maximized; the 1920 by 1080 must not replace the 900 by 800 from the call
    // before.
    settings.SetPlacement("Main", {0, 0, 1920, 1080, true});
    settings.SetPlacement("HelpForm", {5, 6, 300, 200, true});
    ASSERT_TRUE(settings.Write(Ini()));

    const TIniFile file = Written();
    EXPECT_EQ(file.Value("Main", "State"), "MAXIMIZED");
    EXPECT_EQ(file.Value("Main", "Width"), "900");
    TProgramSettings reread;
    reread.Read(Ini());
    EXPECT_EQ(reread.Placement("Main"), (TWindowPlacement{50, 60, 900, 800, true}));
    EXPECT_EQ(reread.Placement("HelpForm").Maximized, true);
    EXPECT_EQ(reread.Placement("ItemEditForm").Maximized, false);
}

TEST_F(ProgramSettingsFile, PlacementReading)
{
    // A width of 100 is raised to 500 and a height of 100 to 540, the same sizes used when the
    // keys are absent. A negative Left is kept, and a Left that is no number reads as 0. Names of
    // sections and keys match in either case, but the value does not: "maximized" in small letters
    // is not taken as MAXIMIZED.
    const struct { const char* text; TWindowPlacement main; } cases[] = {
        {"[Main]\nLeft=-20\nTop=30\nWidth=100\nHeight=100\n", {-20, 30, 500, 540, false}},
        {"[Main]\nLeft=x\nWidth=1024\nHeight=768\nState=maximized\n", {0, 0, 1024, 768, false}},
        {"[Main]\nState=MAXIMIZED\n", {0, 0, 500, 540, true}},
        {"[main]\nleft=7\nstate=NORMAL\n", {7, 0, 500, 540, false}},
    };
    for (const auto& c : cases) {
        TProgramSettings settings;
        ReadText(settings, c.text);
        EXPECT_EQ(settings.Placement("Main"), c.main) << c.text;
    }
}

TEST_F(ProgramSettingsFile, LegacyPlainPasswordUnlocksAndIsHashedAtTheNextWrite)
{
    TProgramSettings settings;
    // The stored value does not have the hash form, so it is taken as the password itself. The
    // lock therefore works before the file has ever been rewritten.
    ReadText(settings, "[Main]\nBlockApp=1\nBlockPsw=старый пароль\n");
    EXPECT_TRUE(settings.HasBlockPassword());
    EXPECT_TRUE(settings.CheckBlockPassword("старый пароль"));
    EXPECT_FALSE(settings.CheckBlockPassword("другой"));
    // No setter was called, yet this write changes the file: replacing a plain password by its
    // hash does not wait for a change by the user.
    ASSERT_TRUE(settings.Write(Ini()));

    const QByteArray text = ReadFile(Ini());
    EXPECT_FALSE(text.contains("старый пароль")) << text.constData();
    EXPECT_TRUE(IsPasswordHash(Written().Value("Main", "BlockPsw")));

    TProgramSettings reread;
    reread.Read(Ini());
    EXPECT_TRUE(reread.CheckBlockPassword("старый пароль"));
    // With a password stored, empty input is refused; it is accepted when none is stored, as the
    // next test shows.
    EXPECT_FALSE(reread.CheckBlockPassword(""));
}

TEST_F(ProgramSettingsFile, NewPasswordReplacesTheOldAndEmptyKeepsIt)
{
    TProgramSettings settings;
    EXPECT_TRUE(settings.CheckBlockPassword("")) << "no password stored";
    EXPECT_FALSE(settings.CheckBlockPassword("x"));
    settings.SetBlockPassword("первый");
    // An empty text means "leave the password as it is", so this call cannot be used to remove
    // one.
    settings.SetBlockPassword("");
    EXPECT_TRUE(settings.CheckBlockPassword("первый"));
    ASSERT_TRUE(settings.Write(Ini()));
    // Hashing the same password again would give another salt and so another text. Equal texts
    // after the second write therefore prove that the stored hash was carried over and not made
    // anew.
    const QString firstHash = Written().Value("Main", "BlockPsw");

    TProgramSettings reread;
    reread.Read(Ini());
    ASSERT_TRUE(reread.Write(Ini()));
    EXPECT_EQ(Written().Value("Main", "BlockPsw"), firstHash) << "a stored hash is kept as it is";
    reread.SetBlockPassword("второй");
    // The new password counts at once, before it is written.
    EXPECT_FALSE(reread.CheckBlockPassword("первый"));
    EXPECT_TRUE(reread.CheckBlockPassword("второй"));
    ASSERT_TRUE(reread.Write(Ini()));
    EXPECT_FALSE(ReadFile(Ini()).contains("второй"));
}

TEST_F(ProgramSettingsFile, UnknownSectionsAndKeysSurviveAWrite)
{
    TProgramSettings settings;
    // The section and the key are spelled in another case than the program's own, to show that a
    // write finds the existing line, changes its value in place and keeps the spelling of the
    // file.
    ReadText(settings, "; hand-written note\n"
                       "[Custom]\nOption=kept\n"
                       "[MAIN]\ndetailmes=1\nFutureKey=future\nline without equals\n"
                       "[Form]\nRBDLV_0=80\nOtherLV_0=33\n");
    EXPECT_TRUE(settings.DetailMes());
    settings.SetDetailMes(false);
    ASSERT_TRUE(settings.Write(Ini()));

    const QByteArray text = ReadFile(Ini());
    // Compares the start of the file as one block, so the comment, the line without '=' and the
    // order of the lines must survive as well as the values.
    EXPECT_TRUE(text.startsWith("; hand-written note\n[Custom]\nOption=kept\n[MAIN]\ndetailmes=0\nFutureKey=future\n"
                                "line without equals\n"))
        << text.constData();
    const TIniFile file = Written();
    EXPECT_EQ(file.Value("Form", "OtherLV_0"), "33");
    EXPECT_EQ(file.Value("Form", "RBDLV_0"), "80");
    // Counts in either case: a second line "DetailMes" added beside "detailmes" would make this 2.
    EXPECT_EQ(file.Keys("main").filter(QRegularExpression("^detailmes$", QRegularExpression::CaseInsensitiveOption)).size(), 1);
}

TEST_F(ProgramSettingsFile, DuplicateKeysReadTheFirst)
{
    TProgramSettings settings;
    // The first OldFile wins, also over the one in the repeated section. PathTo1C stands only in
    // the second [Main] and is still found, so sections of the same name are searched as one.
    ReadText(settings, "[Main]\nOldFile=10\nOldFile=20\n[Main]\nOldFile=40\nPathTo1C=/late\n");
    EXPECT_EQ(settings.OldFile(), 10);
    EXPECT_EQ(settings.PathTo1C(), "/late");
    // The write has to change the occurrence that reading uses. If it changed a later duplicate,
    // the reread value would still be 10.
    settings.SetOldFile(11);
    ASSERT_TRUE(settings.Write(Ini()));
    TProgramSettings reread;
    reread.Read(Ini());
    EXPECT_EQ(reread.OldFile(), 11);
}

TEST_F(ProgramSettingsFile, Cp1251FileIsReadAndRewrittenAsUtf8)
{
    TProgramSettings settings;
    const QString sound = QString::fromUtf8("/home/бухгалтер/звук.wav");
    // In CP1251 the Cyrillic letters are single bytes that do not form valid UTF-8 here, so the
    // reader has to recognise the encoding. The unknown section is in Cyrillic too, to check that
    // text the program does not use is converted as well.
    const QByteArray cp1251 = EncodeText("[Main]\nSoundFilename=" + sound + "\n[Прочее]\nКлюч=значение\n", "CP1251");
    ReadText(settings, cp1251);
    EXPECT_EQ(settings.SoundFilename(), sound);
    ASSERT_TRUE(settings.Write(Ini()));
    EXPECT_EQ(ReadFile(Ini()), cp1251) << "nothing changed, nothing written";
    // One changed number is enough to convert the file: lines the user did not touch also come out
    // as UTF-8, so that the file never mixes two encodings.
    settings.SetOldFile(12);
    ASSERT_TRUE(settings.Write(Ini()));
    const QByteArray text = ReadFile(Ini());
    EXPECT_TRUE(text.contains(sound.toUtf8()));
    EXPECT_TRUE(text.contains(QString::fromUtf8("[Прочее]\nКлюч=значение\n").toUtf8()));
}

TEST_F(ProgramSettingsFile, ColumnWidthsAndHistoryHeight)
{
    TProgramSettings settings;
    // Of the four RBDLV_ columns, only number 0 has a usable width, found in spite of its small
    // letters. Number 1 is absent, 2 is no number and 3 is negative, so these take 20, 30 and 40
    // from the caller. Zero is a valid width, as GDLV_1 shows.
    ReadText(settings, "[Form]\nrbdlv_0=120\nRBDLV_2=abc\nRBDLV_3=-2\nGDLV_1=0\n"
                       "[Main]\nHistoryGB.Height=50\n");
    EXPECT_EQ(settings.ColumnWidths("RBDLV_", {10, 20, 30, 40}), QList<int>({120, 20, 30, 40}));
    EXPECT_EQ(settings.ColumnWidths("GDLV_", {10, 20}), QList<int>({10, 0}));
    // The stored 50 is a number and is raised to the minimum of 110; the caller's 300 plays no
    // part.
    EXPECT_EQ(settings.HistoryHeight(300), 110);

    TProgramSettings fresh;
    ReadText(fresh, "[Main]\nHistoryGB.Height=tall\n");
    EXPECT_EQ(fresh.HistoryHeight(300), 300) << "a non-number keeps the current height";
}

// An attached window's own file holds its window keys and nothing of the
// program's: another user's or the service's values never pass through it,
// and the lines it does not know stay.
TEST_F(ProgramSettingsFile, AnAttachedWindowsFileHoldsOnlyTheWindowKeys)
{
    const QString file = Path("AttachedWindow.ini");
    // PathTo1C is a changed value, but not a window value. WriteWindowValues has nothing to store,
    // reports success and creates no file.
    TProgramSettings unset;
    unset.SetPathTo1C("/opt/1cv7");
    ASSERT_TRUE(unset.WriteWindowValues(file));
    EXPECT_FALSE(QFileInfo::exists(file)) << "no window has set anything";

    WriteFile(file, "[Main]\nNote=kept\n");
    TProgramSettings window;
    window.SetPathTo1C("/opt/1cv7");
    window.SetPlacement("Main", {30, 40, 900, 700, false});
    // The rule for maximized windows holds for this file as well: 30, 40, 900, 700 come back
    // below, with the state set to maximized.
    window.SetPlacement("Main", {0, 0, 1920, 1080, true});
    window.SetPlacement("HelpForm", {5, 6, 300, 200, false});
    window.SetColumnWidths("RBDLV_", {80, 150});
    window.SetHistoryHeight(230);
    ASSERT_TRUE(window.WriteWindowValues(file));
    const QString text = QString::fromUtf8(ReadFile(file));
    EXPECT_FALSE(text.contains("PathTo1C")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nNote=kept\n")) << text.toStdString();

    TProgramSettings next;
    // Placement returns default bounds when nothing is stored, so a caller needs
    // HasStoredPlacement to tell a remembered position from a default one.
    EXPECT_FALSE(next.HasStoredPlacement("Main"));
    next.ReadWindowValues(file);
    EXPECT_TRUE(next.HasStoredPlacement("Main"));
    EXPECT_EQ(next.Placement("Main"), (TWindowPlacement{30, 40, 900, 700, true}));
    EXPECT_EQ(next.Placement("HelpForm"), (TWindowPlacement{5, 6, 300, 200, false}));
    EXPECT_EQ(next.ColumnWidths("RBDLV_", {10, 20, 30}), QList<int>({80, 150, 30}));
    EXPECT_EQ(next.HistoryHeight(150), 230);
    EXPECT_EQ(next.PathTo1C(), QString());

    TProgramSettings junk;
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end.
    WriteFile(file, QByteArray("\xff\x00\x01", 3));
    junk.ReadWindowValues(file);
    // A file that cannot be used leaves the window at its default placement.
    EXPECT_EQ(junk.Placement("Main"), TWindowPlacement{});
}

// A run without windows (the service) holds the window keys as it read them
// at start; what the file has when it writes is kept, also keys it lacks.
TEST_F(ProgramSettingsFile, WithoutWindowsTheWindowKeysAreKeptAsTheFileHasThem)
{
    TProgramSettings settings;
    ReadText(settings, "[Form]\nRBDLV_0=120\n[Main]\nLeft=5\nHistoryGB.Height=200\nPathTo1C=/old\n");
    // Someone else changes the file after it was read. PathTo1C is the same in both texts, so the
    // new path set below is a change on one side and gets written; the window values differ from
    // those in memory and must stay as the file has them.
    WriteFile(Ini(), "[Form]\nRBDLV_0=140\n[Main]\nLeft=7\nHistoryGB.Height=250\nPathTo1C=/old\n");
    settings.SetPathTo1C("/opt/1cv7");
    ASSERT_TRUE(settings.Write(Ini()));
    const QString text = QString::fromUtf8(ReadFile(Ini()));
    for (const char* kept : {"\nRBDLV_0=140\n", "\nLeft=7\n", "\nHistoryGB.Height=250\n", "\nPathTo1C=/opt/1cv7\n"})
        EXPECT_TRUE(text.contains(kept)) << kept << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("Width=")) << "no window set a size" << text.toStdString();
    EXPECT_FALSE(text.contains("[HelpForm]")) << text.toStdString();

    // Once a window does set a value, that key is written like any other changed setting.
    settings.SetHistoryHeight(300);
    ASSERT_TRUE(settings.Write(Ini()));
    EXPECT_TRUE(QString::fromUtf8(ReadFile(Ini())).contains("\nHistoryGB.Height=300\n"));
}

TEST_F(ProgramSettingsFile, AutoOffSignalsChangesAndEveryRead)
{
    TProgramSettings settings;
    // The spy collects the emitted signals. takeFirst() below also removes the entry, so each
    // later count starts from zero again.
    QSignalSpy spy(&settings, &TProgramSettings::AutoOffChanged);
    settings.SetAutoOff(false);
    EXPECT_EQ(spy.count(), 0) << "no change, no signal";
    settings.SetAutoOff(true);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toBool(), true);
    // This is the object's first Read, so the file's 0 replaces the true set before it, and the
    // signal carries the value from the file.
    ReadText(settings, "[Main]\nAutoOff=0\n");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toBool(), false);
    EXPECT_FALSE(settings.AutoOff());
}

TEST_F(ProgramSettingsFile, ReadOnlyFolderFailsAndLeavesTheFileWhole)
{
    const QByteArray before = "[Main]\nDetailMes=0\nFutureKey=x\n";
    TReadOnlyFolder folder(Path("ro"), {{"Quorvandel.ini", before}});
    TProgramSettings settings;
    settings.Read(folder.FilePath("Quorvandel.ini"));
    settings.SetDetailMes(true);
    {
        // Lives just for this block, so the write runs under it and the checks that follow do not.
        // Root would not be stopped by the folder's permissions.
        const TUnprivileged asOtherUser;
        EXPECT_FALSE(settings.Write(folder.FilePath("Quorvandel.ini")));
    }
    EXPECT_EQ(ReadFile(folder.FilePath("Quorvandel.ini")), before);
    // Hidden entries are listed too, so a temporary file left behind by the failed write would be
    // noticed.
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"Quorvandel.ini"}));
}

TEST_F(ProgramSettingsFile, FileGoneMeanwhileStillKeepsTheKeysReadAtStart)
{
    TProgramSettings settings;
    ReadText(settings, "[Custom]\nOption=kept\n[Main]\nBlockPsw=plain\n");
    // With the file gone there is nothing on disk to merge with. The write then falls back on the
    // content kept from reading, unknown sections included, and still hashes the plain password.
    ASSERT_TRUE(QFile::remove(Ini()));
    ASSERT_TRUE(settings.Write(Ini()));
    EXPECT_EQ(Written().Value("Custom", "Option"), "kept");
    EXPECT_FALSE(ReadFile(Ini()).contains("plain"));
}

// Job threads read while the settings page writes: every read must see one
// whole value, never a torn or freed string.
TEST(ProgramSettings, ConcurrentReadsWhileSettersRun)
{
    TProgramSettings settings;
    // The two values differ in length and in letters, so a string mixed from both, or with the
    // length of one and the text of the other, equals neither.
    const QString first = QString(500, u'а'), second = QString(700, u'б');
    settings.SetPathTo1C(first);
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0, reads = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const QString path = settings.PathTo1C();
                const int minutes = settings.SoundTimeout();
                const TWindowPlacement p = settings.Placement("Main");
                // A reader may see values from different writes, but each value must be one that
                // was really set. The width 500 is the default, seen before the first SetPlacement
                // below; 600 and 900 alternate after that. Failures are counted here and checked
                // once the threads have ended.
                if ((path != first && path != second) || minutes < 1 || minutes > 99999
                    || (p.Width != 600 && p.Width != 900 && p.Width != 500))
                    ++torn;
                ++reads;
            }
        });
    // On two cores the writes may be over before a reader has run at all:
    // they go on until the readers have had their turn.
    for (int i = 0; i < 20000 || reads < 1000; ++i) {
        settings.SetPathTo1C(i % 2 ? first : second);
        // Alternates between the two ends of the allowed range, so the check in the reader accepts
        // exactly what can be set.
        settings.SetSoundTimeout(i % 2 ? 1 : 99999);
        settings.SetPlacement("Main", {i, i, i % 2 ? 600 : 900, 700, false});
    }
    // Has to come before the joins: the readers loop until they see it, and join() would otherwise
    // wait forever.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}

// A settings file that cannot be read or holds no settings is set aside
// under "Quorvandel.ini.bad-<moment>" with its bytes untouched, the settings
// start from their defaults and the notice for the history says where the
// file went. Big files are refused without being read whole, and a FIFO
// without blocking.
TEST_F(ProgramSettingsFile, AnUnreadableFileIsSetAsideAndReported)
{
    // The fixed seed gives the same bytes on each run. Leaving out '[' and '=' makes sure that no
    // section and no key can arise by chance, which would turn the junk into settings.
    QByteArray junk;
    QRandomGenerator random(3);
    while (junk.size() < 4096) {
        const char c = char(random.bounded(256));
        if (c != '[' && c != '=')
            junk += c;
    }
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        // False for the folder and the FIFO, which have no bytes to compare.
        bool keepsBytes;
    } cases[] = {
        {"junk", [&](const QString& p) { WriteFile(p, junk); }, true},
        {"empty file", [](const QString& p) { WriteFile(p, ""); }, true},
        {"only an unknown section", [](const QString& p) { WriteFile(p, "[Other]\nKey=1\n"); }, true},
        {"a 50 MB line", [](const QString& p) { WriteFile(p, "[Main]\nPathTo1C=/opt/1c\n" + QByteArray(50 << 20, 'x') + "\n"); }, true},
        {"a million lines", [](const QString& p) {
             QByteArray text = "[Main]\nPathTo1C=/opt/1c\n";
             // A million lines of 4 bytes are 4,000,000 bytes, and with the 24 bytes of the start
             // they fit into the 4,194,304 reserved here. Both big files begin with a valid
             // PathTo1C, yet it must read as empty below: a refused file is not used in part.
             text.reserve(4 << 20);
             for (int i = 0; i < 1000000; ++i)
                 text += "k=v\n";
             WriteFile(p, text);
         }, true},
        {"a folder", [](const QString& p) { QDir().mkpath(p); }, false},
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(Ini());
        // Taken before Read moves the file away. The isFile() check matters for the FIFO, where an
        // attempt to read would wait for a writer.
        const QByteArray before = QFileInfo(Ini()).isFile() ? ReadFile(Ini()) : QByteArray();
        TProgramSettings settings;
        const QString notice = settings.Read(Ini());
        EXPECT_TRUE(notice.startsWith("Ошибка! Файл настроек программы не читается")) << notice.toStdString();
        EXPECT_EQ(settings.PathTo1C(), "");
        EXPECT_TRUE(settings.BlockMultiTask());
        // QDir::System is needed for the FIFO, which a listing of ordinary files and folders
        // leaves out.
        const QStringList kept = QDir(Path()).entryList({"Quorvandel.ini.bad-*"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(notice.contains(Path(kept[0]))) << notice.toStdString();
        if (c.keepsBytes)
            EXPECT_EQ(ReadFile(Path(kept[0])), before);
        EXPECT_FALSE(QFileInfo::exists(Ini()));
        // The old name is free again, so a write makes a new file there, starting from the
        // defaults.
        ASSERT_TRUE(settings.Write(Ini()));
        EXPECT_EQ(Written().Value("Main", "BlockMultiTask"), "1");
        // One of the two calls fits, remove() for a file or FIFO and removeRecursively() for a
        // folder. A leftover would be counted in the next case, which expects a single file set
        // aside.
        QFile::remove(Path(kept[0]));
        QDir(Path(kept[0])).removeRecursively();
        QFile::remove(Ini());
    }
}

TEST_F(ProgramSettingsFile, AFileReadableOnlyByOthersIsSetAsideToo)
{
    WriteFile(Ini(), "[Main]\nPathTo1C=/opt/1c\n");
    // Takes all permissions from the file but, in the next line, opens the folder to everyone.
    // Renaming depends on the rights to the folder and not on those to the file, so an
    // unprivileged user can set aside a file that it cannot read.
    ASSERT_TRUE(QFile::setPermissions(Ini(), QFileDevice::Permissions()));
    ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::Permissions(0x7777)));
    QString notice;
    {
        const TUnprivileged asOtherUser;
        TProgramSettings settings;
        notice = settings.Read(Ini());
    }
    EXPECT_TRUE(notice.contains("не читается")) << notice.toStdString();
    EXPECT_EQ(QDir(Path()).entryList({"Quorvandel.ini.bad-*"}, QDir::Files | QDir::System).size(), 1);
}

TEST_F(ProgramSettingsFile, AFullDiskKeepsTheWrittenFileAndSaysWhy)
{
    SmallFileSystem disk(16 * 1024);
    REQUIRE_MOUNTED(disk);
    const QString ini = disk.Path("Quorvandel.ini");
    WriteFile(ini, "[Main]\nPathTo1C=/opt/1c\nSaveLog=1\n");
    TProgramSettings settings;
    // An empty notice means that the file was read normally.
    ASSERT_EQ(settings.Read(ini), "");
    // 65,536 characters are four times the size of this disk, so the new content cannot fit
    // whatever else the file system needs for itself.
    settings.SetSoundFilename(QString(64 * 1024, u's'));
    QString error;
    EXPECT_FALSE(settings.Write(ini, &error));
    // The message names the file, so the user can tell which write failed.
    EXPECT_TRUE(error.contains(ini)) << error.toStdString();
    // The old content must remain byte for byte, which would be impossible if the write emptied
    // the file before the new text was safely on disk.
    EXPECT_EQ(ReadFile(ini), "[Main]\nPathTo1C=/opt/1c\nSaveLog=1\n");
    // The part already written is removed as well; on a full disk a leftover would go on taking up
    // the space.
    EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Quorvandel.ini"});
}

// What an administrator edits by hand while the program runs survives the
// program's write; only what the user changed in the window is written, and
// a key changed in both places keeps the file's value and is named.
TEST_F(ProgramSettingsFile, AWriteKeepsHandEditsAndWritesOnlyWhatTheUserChanged)
{
    struct TCase {
        const char* name;
        std::function<void(TProgramSettings&)> inWindow;
        QByteArray handEdit;            // the file after the hand edit; empty: none
        QStringList expectedLines;      // lines "[Main]" must hold afterwards
        // Names of the keys changed in both places. The write still returns true in that case.
        QStringList conflicts;
        // True also for the conflict case: its one change gives way to the file's value, so
        // nothing is left to write.
        bool fileUntouched;
    };
    // The common starting point from which both sides are measured. For example, OldFile is 30
    // here, 60 in the window and still 30 in the hand-edited file, so 60 is written; PathTo1C
    // differs in the file alone, so the file's path stays.
    const QByteArray start = "[Main]\n; the administrator's note\nPathTo1C=/opt/1c/1cv7.exe\nOldFile=30\nSaveLog=0\n";
    const std::vector<TCase> cases = {
        {"nothing changed anywhere", [](TProgramSettings&) {}, {}, {}, {}, true},
        {"a hand edit alone", [](TProgramSettings&) {},
         "[Main]\n; the administrator's note\nPathTo1C=/srv/wine/1cv7.exe\nOldFile=30\nSaveLog=0\n", {}, {}, true},
        {"the window and the hand edit on different keys", [](TProgramSettings& s) { s.SetOldFile(60); },
         "[Main]\n; the administrator's note\nPathTo1C=/srv/wine/1cv7.exe\nOldFile=30\nSaveLog=0\n",
         {"PathTo1C=/srv/wine/1cv7.exe", "OldFile=60", "; the administrator's note"}, {}, false},
        {"both on the same key", [](TProgramSettings& s) { s.SetPathTo1C("/window/1cv7.exe"); },
         "[Main]\n; the administrator's note\nPathTo1C=/srv/wine/1cv7.exe\nOldFile=30\nSaveLog=0\n",
         {"PathTo1C=/srv/wine/1cv7.exe"}, {"PathTo1C"}, true},
        {"the window alone", [](TProgramSettings& s) { s.SetSaveLog(true); }, {}, {"SaveLog=1", "OldFile=30"}, {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TProgramSettings settings;
        ReadText(settings, start);
        c.inWindow(settings);
        if (!c.handEdit.isEmpty())
            WriteFile(Ini(), c.handEdit);
        // Read after the hand edit, so "untouched" means equal to what the administrator left, not
        // to the starting text.
        const QByteArray before = ReadFile(Ini());
        QStringList conflicts;
        ASSERT_TRUE(settings.Write(Ini(), nullptr, &conflicts));
        const QByteArray after = ReadFile(Ini());
        if (c.fileUntouched)
            EXPECT_EQ(after, before);
        for (const QString& line : c.expectedLines)
            EXPECT_TRUE(after.contains(line.toUtf8() + "\n")) << line.toStdString() << "\n" << after.constData();
        EXPECT_EQ(conflicts, c.conflicts);
        // The values not changed in the window follow the file from now on.
        TProgramSettings reread;
        reread.Read(Ini());
        // Holds after a conflict too: the path set in the window is dropped and memory takes the
        // one from the file, so the next write does not meet the same conflict again.
        EXPECT_EQ(settings.PathTo1C(), reread.PathTo1C());
    }
}

TEST_F(ProgramSettingsFile, AReloadTakesTheFileButKeepsWhatTheUserChanged)
{
    TProgramSettings settings;
    ReadText(settings, "[Main]\nPathTo1C=/opt/1c/1cv7.exe\nOldFile=30\nAutoOff=0\n");
    // Changed in memory but not written, so the Read below must not put the file's 30 in its
    // place.
    settings.SetOldFile(45);
    WriteFile(Ini(), "[Main]\nPathTo1C=/srv/wine/1cv7.exe\nOldFile=30\nAutoOff=1\n");
    // Created after the first Read, so it counts just the signal from the reload.
    QSignalSpy autoOff(&settings, &TProgramSettings::AutoOffChanged);
    // A second Read on the same object merges: PathTo1C and AutoOff follow the file, while OldFile
    // keeps its pending 45.
    EXPECT_EQ(settings.Read(Ini()), "");
    EXPECT_EQ(settings.PathTo1C(), "/srv/wine/1cv7.exe");
    EXPECT_TRUE(settings.AutoOff());
    EXPECT_EQ(autoOff.count(), 1);
    EXPECT_EQ(settings.OldFile(), 45) << "changed in the window, not yet written";
    // The change is still pending after the reload. The file holds the same 30 that was last read,
    // so this is no conflict and 45 is written.
    ASSERT_TRUE(settings.Write(Ini()));
    EXPECT_EQ(ReadFile(Ini()), "[Main]\nPathTo1C=/srv/wine/1cv7.exe\nOldFile=45\nAutoOff=1\n");
}
