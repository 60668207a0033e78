#include "FakeSystemctl.h"
#include "TestSupport.h"
#include "core/program/Autostart.h"
#include "platform/ServiceUnit.h"
#include "platform/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>
#include <optional>

using namespace testsupport;

// Found by the test framework next to the type, outside the anonymous namespace.
void PrintTo(const TAutostartState& state, std::ostream* os)
{
    // Indexed by the numeric value of TAutostartWay, so the texts must keep the order of its
    // enumerators, and a new way needs a text here.
    static const char* const ways[] = {"none", "as a service", "as a program"};
    *os << (state.on ? "on, " : "off, ") << ways[int(state.way)] << (state.serviceAlsoEnabled ? ", service too" : "");
}

namespace {

constexpr TAutostartState Off{false, TAutostartWay::None};
constexpr TAutostartState AsService{true, TAutostartWay::AsService};
constexpr TAutostartState AsProgram{true, TAutostartWay::AsProgram};
// The third member is serviceAlsoEnabled: the entry decides the way, and the flag keeps the
// enabled service from being forgotten.
constexpr TAutostartState AsProgramAndService{true, TAutostartWay::AsProgram, true};

// The unit folder, the autostart folder and systemctl of this test only.
class AutostartTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // Only the unit folder is made here. The autostart folder stays missing, so the first
        // WriteAutostart of an entry has to create it too.
        ASSERT_TRUE(QDir().mkpath(Path("systemd")));
        systemctl_ = std::make_unique<TFakeSystemctl>(Path());
        Redirect("QUORVANDEL_SYSTEMD_DIR", Path("systemd"));
        Redirect("QUORVANDEL_AUTOSTART_DIR", Path("autostart"));
        Redirect("QUORVANDEL_SYSTEMCTL", systemctl_->Program());
    }

    void TearDown() override
    {
        // Some tests overwrite a variable again with qputenv. The values put back are those from
        // before SetUp, so such a change does not reach the next test.
        for (const auto& [name, value] : saved_)
            qputenv(name.constData(), value);
    }

    // Keeps the old value before setting the new one; a variable changed through here is restored
    // by TearDown.
    void Redirect(const char* name, const QString& value)
    {
        saved_.emplace_back(name, qgetenv(name));
        qputenv(name, QFile::encodeName(value));
    }

    static QString Executable() { return QCoreApplication::applicationFilePath(); }

    // The extra lines follow Exec in the same group, so a key such as Hidden=true applies to the
    // entry itself.
    void WriteEntry(const QString& exec, const QByteArray& extra = {})
    {
        WriteFile(Path("autostart/Quorvandel.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Кворвандел\nExec=" + exec.toUtf8() + "\n" + extra);
    }

    bool EntryExists() const { return QFileInfo::exists(Path("autostart/Quorvandel.desktop")); }
    QByteArray Unit() const { return ReadFile(Path("systemd/quorvandel.service")); }

    std::unique_ptr<TFakeSystemctl> systemctl_;
    std::vector<std::pair<QByteArray, QByteArray>> saved_;
};

// What the system holds before the start, and what the page then shows.
enum class TEntry { None, Expected, ExpectedInUpperCase, WithoutHide, OfAnotherProgram, SwitchedOffByTheDesktop };

struct TReadCase {
    // Becomes the suffix of the test's name, where the framework accepts only letters, digits and
    // underscores, and must be unique in the suite.
    const char* name;
    bool serviceEnabled;
    TEntry entry;
    TAutostartState expected;
};

void PrintTo(const TReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class AutostartReadTest : public AutostartTest, public ::testing::WithParamInterface<TReadCase> {
protected:
    void WriteEntryOf(TEntry entry)
    {
        // The command comes from the code under test, so the cases state only how an entry differs
        // from it, not its exact text.
        const QString expected = ExpectedAutostartCommand();
        switch (entry) {
        case TEntry::None: break;
        case TEntry::Expected: WriteEntry(expected); break;
        // Even the path is in upper case here, and the entry must still count as this program's.
        case TEntry::ExpectedInUpperCase: WriteEntry(expected.toUpper()); break;
        // The right program but no /Hide: such an entry is not taken for autostart.
        case TEntry::WithoutHide: WriteEntry(QuotedExecArgument(Executable())); break;
        case TEntry::OfAnotherProgram: WriteEntry("\"/opt/other/quorvandel\" /Hide"); break;
        case TEntry::SwitchedOffByTheDesktop: WriteEntry(expected, "Hidden=true\n"); break;
        }
    }
};

TEST_P(AutostartReadTest, ThePageMirrorsTheSystem)
{
    systemctl_->SetEnabled(GetParam().serviceEnabled);
    WriteEntryOf(GetParam().entry);
    const TAutostartState state = ReadAutostart();
    EXPECT_EQ(state, GetParam().expected);
    // The choices are open exactly when autostart is on, whichever way was found.
    EXPECT_EQ(state.ChoicesEnabled(), GetParam().expected.on);
}

// An entry that does not count must not hide the service either: with the service enabled and an
// entry of another program, the reading is AsService.
INSTANTIATE_TEST_SUITE_P(
    States, AutostartReadTest,
    ::testing::Values(TReadCase{"neither", false, TEntry::None, Off},
                      TReadCase{"enabled_service", true, TEntry::None, AsService},
                      TReadCase{"entry", false, TEntry::Expected, AsProgram},
                      TReadCase{"entry_in_other_letter_case", false, TEntry::ExpectedInUpperCase, AsProgram},
                      TReadCase{"both_the_entry_wins", true, TEntry::Expected, AsProgramAndService},
                      TReadCase{"entry_without_hide", false, TEntry::WithoutHide, Off},
                      TReadCase{"entry_of_another_program", true, TEntry::OfAnotherProgram, AsService},
                      TReadCase{"entry_switched_off_by_the_desktop", false, TEntry::SwitchedOffByTheDesktop, Off}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutostartTest, AnExecInAnotherGroupDoesNotCount)
{
    // The main group has no Exec at all. The right command stands only under the action's group,
    // so a reader that ignored group headings would wrongly report AsProgram.
    WriteFile(Path("autostart/Quorvandel.desktop"),
              "[Desktop Entry]\nType=Application\n\n[Desktop Action Hide]\nExec=" + ExpectedAutostartCommand().toUtf8() + "\n");
    EXPECT_EQ(ReadAutostart(), Off);
}

TEST_F(AutostartTest, WithoutAWorkingSystemctlTheServiceReadsAsOff)
{
    systemctl_->SetEnabled(true);
    // The enabled flag stays set, but the script checks the failing flag first and exits with 1
    // before it looks at the command.
    systemctl_->SetFailing(true);
    EXPECT_EQ(ReadAutostart(), Off);
    // Now the program cannot even be started, which must read the same as one that fails.
    qputenv("QUORVANDEL_SYSTEMCTL", QFile::encodeName(Path("no-such-systemctl")));
    EXPECT_EQ(ReadAutostart(), Off);
}

TEST_F(AutostartTest, AsAProgramWritesTheEntryAndNoUnit)
{
    WriteAutostart(AsProgram);
    EXPECT_EQ(ReadAutostartExec(), ExpectedAutostartCommand());
    EXPECT_FALSE(QFileInfo::exists(Path("systemd/quorvandel.service")));
    // Queries are allowed, only a reload or an enable is not. The prefix test does not catch
    // "is-enabled", which begins differently.
    for (const QString& command : systemctl_->Commands())
        EXPECT_FALSE(command == "daemon-reload" || command.startsWith("enable")) << command.toStdString();
    EXPECT_EQ(ReadAutostart(), AsProgram);
}

TEST_F(AutostartTest, AsAServiceEnablesTheUnitAndRemovesTheEntry)
{
    WriteEntry(ExpectedAutostartCommand());
    WriteAutostart(AsService);
    EXPECT_FALSE(EntryExists());
    EXPECT_EQ(Unit(), ServiceUnitText(Executable(), HasServiceUser()));
    EXPECT_EQ(systemctl_->Commands(),
              QStringList({"show --property=FragmentPath --value quorvandel.service", "daemon-reload",
                           "is-enabled quorvandel.service", "enable quorvandel.service"}));
    EXPECT_EQ(ReadAutostart(), AsService);
}

TEST_F(AutostartTest, SwitchingOffDisablesTheServiceButLeavesItRegistered)
{
    WriteAutostart(AsService);
    WriteAutostart(Off);
    EXPECT_FALSE(systemctl_->Enabled());
    EXPECT_TRUE(systemctl_->Commands().contains("disable quorvandel.service"));
    EXPECT_EQ(Unit(), ServiceUnitText(Executable(), HasServiceUser()));
    EXPECT_EQ(ReadAutostart(), Off);
}

TEST_F(AutostartTest, SwitchedOnWithoutAChoiceWritesNothing)
{
    // On without a way is a state the page can pass, and it must not be taken for either kind.
    WriteAutostart({true, TAutostartWay::None});
    EXPECT_FALSE(EntryExists());
    EXPECT_FALSE(systemctl_->Enabled());
    EXPECT_FALSE(systemctl_->Commands().contains("enable quorvandel.service"));
    EXPECT_EQ(ReadAutostart(), Off);
}

TEST_F(AutostartTest, TheCheckBoxOffOverridesTheChosenButton)
{
    WriteEntry(ExpectedAutostartCommand());
    // With on false the way is ignored: AsProgram here still removes the entry instead of writing
    // it.
    WriteAutostart({false, TAutostartWay::AsProgram});
    EXPECT_FALSE(EntryExists());
    WriteAutostart({false, TAutostartWay::AsService});
    EXPECT_FALSE(systemctl_->Enabled());
}

TEST_F(AutostartTest, WithoutRightsToTheUnitFolderOnlyTheEntryChanges)
{
    // A folder that cannot be made, as root too: its parent is a file.
    WriteFile(Path("file"), "x");
    qputenv("QUORVANDEL_SYSTEMD_DIR", QFile::encodeName(Path("file/systemd")));
    // Enabled beforehand, so that a disable sent by either write below would show.
    systemctl_->SetEnabled(true);
    WriteAutostart(AsProgram);
    EXPECT_EQ(ReadAutostartExec(), ExpectedAutostartCommand());
    WriteAutostart(Off);
    EXPECT_FALSE(EntryExists());
    // Off removed the entry but left the service enabled, since the unit folder is out of reach.
    EXPECT_TRUE(systemctl_->Enabled());
    // Only the query may appear in the log, no enable, disable or reload.
    for (const QString& command : systemctl_->Commands())
        EXPECT_EQ(command, "is-enabled quorvandel.service");
}

// Whatever a write does, an existing unit keeps every byte; only the unit of
// this very program is enabled, and another copy's unit is named on standard error.
struct TExistingUnitCase {
    const char* name;
    const char* execStart;  // "%1" stands for this executable
    bool viaSymlink;        // %1 is a link to this executable
    // The flag expected after AsService. It also marks the unit as this program's, so the test for
    // Off expects the opposite: a unit with true is disabled, one with false stays enabled.
    bool enabled;
};

class ExistingUnitTest : public AutostartTest, public ::testing::WithParamInterface<TExistingUnitCase> {
protected:
    QByteArray UnitText()
    {
        QString program = Executable();
        // The unit then names the link and not the executable, so a plain comparison of path texts
        // would miss that both are the same program.
        if (GetParam().viaSymlink) {
            program = Path("link/quorvandel");
            EXPECT_TRUE(QDir().mkpath(Path("link")));
            EXPECT_TRUE(QFile::link(Executable(), program));
        }
        // The User line stands for an administrator's own edit, which a rewrite from
        // ServiceUnitText would lose.
        return "[Unit]\nDescription=Кворвандел. Служба\n\n[Service]\n"
               + QString::fromUtf8(GetParam().execStart).arg(program).toUtf8() + "\nUser=exchange\n";
    }
};

TEST_P(ExistingUnitTest, AsAServiceEnablesOnlyThisProgramsUnitAndRewritesNone)
{
    // Built before the capture starts, because QString::arg warns on standard error when a case
    // has no %1, and that warning does not belong in said.
    const QByteArray text = UnitText();
    WriteFile(Path("systemd/quorvandel.service"), text);
    testing::internal::CaptureStderr();
    WriteAutostart(AsService);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Unit(), text);
    EXPECT_EQ(systemctl_->Enabled(), GetParam().enabled);
    // The unit was not written, so there is nothing for systemd to reload.
    EXPECT_FALSE(systemctl_->Commands().contains("daemon-reload"));
    // The notice that the unit was left as it is must appear exactly when the unit was not
    // enabled: silence for this program's unit, a notice for the others.
    EXPECT_EQ(said.find("оставлена как есть") != std::string::npos, !GetParam().enabled) << said;
    // Enabled once: the next write finds it so.
    WriteAutostart(AsService);
    // One for this program's unit, none for another's; a second enable would mean that the state
    // was not asked first.
    EXPECT_LE(systemctl_->Commands().count("enable quorvandel.service"), 1);
}

TEST_P(ExistingUnitTest, AnotherChoiceDisablesOnlyThisProgramsUnit)
{
    WriteFile(Path("systemd/quorvandel.service"), UnitText());
    systemctl_->SetEnabled(true);
    WriteAutostart(Off);
    // It starts enabled, so for "another_copy" it must still be enabled after Off, while for
    // "this_program" it must not.
    EXPECT_EQ(systemctl_->Enabled(), !GetParam().enabled);
}

// The cases fix how ExecStart is read: a prefix such as "-" is not part of the path, the last line
// counts when there are two, and an empty line clears what stood before it. So "reset_to_nothing"
// names no program and is treated like another's unit, although its first line names this one.
INSTANTIATE_TEST_SUITE_P(
    Units, ExistingUnitTest,
    ::testing::Values(TExistingUnitCase{"this_program", "ExecStart=\"%1\"", false, true},
                      TExistingUnitCase{"this_program_unquoted_with_prefix", "ExecStart=-%1 /HIDE", false, true},
                      TExistingUnitCase{"this_program_through_a_link", "ExecStart=\"%1\"", true, true},
                      TExistingUnitCase{"the_last_of_two_lines", "ExecStart=/opt/old/quorvandel\nExecStart=\"%1\"", false, true},
                      TExistingUnitCase{"another_copy", "ExecStart=\"/opt/old/quorvandel\"", false, false},
                      TExistingUnitCase{"reset_to_nothing", "ExecStart=\"%1\"\nExecStart=", false, false},
                      TExistingUnitCase{"no_exec_start", "Type=simple", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutostartTest, BothKindsFoundStayUntilTheUserChoosesOtherwise)
{
    WriteAutostart(AsService);
    // Added behind the back of WriteAutostart, which leaves both kinds switched on at once.
    WriteEntry(ExpectedAutostartCommand());
    ASSERT_TRUE(systemctl_->Enabled());
    const TAutostartState shown = ReadAutostart();
    ASSERT_EQ(shown.way, TAutostartWay::AsProgram);
    // Writing back what was shown, as when the user confirms the page unchanged, must not drop the
    // service merely because the way says AsProgram.
    WriteAutostart(shown);
    EXPECT_TRUE(systemctl_->Enabled());
    EXPECT_TRUE(EntryExists());

    // Only the check box changes; the way stays AsProgram, yet the service has to go off together
    // with the entry.
    TAutostartState switchedOff = shown;
    switchedOff.on = false;
    WriteAutostart(switchedOff);
    EXPECT_FALSE(systemctl_->Enabled());
    EXPECT_FALSE(EntryExists());
}

TEST_F(AutostartTest, AUnitInstalledByAPackageIsEnabledAsItIsWhenItRunsThisProgram)
{
    WriteFile(Path("lib/quorvandel.service"), ServiceUnitText(Executable(), true));
    systemctl_->SetLoadedFrom(Path("lib/quorvandel.service"));
    WriteAutostart(AsService);
    EXPECT_FALSE(QFileInfo::exists(Path("systemd/quorvandel.service")));
    EXPECT_FALSE(systemctl_->Commands().contains("daemon-reload"));
    EXPECT_TRUE(systemctl_->Enabled());
}

TEST_F(AutostartTest, APackagedUnitOfTheInstalledProgramIsLeftToIt)
{
    WriteFile(Path("lib/quorvandel.service"), ServiceUnitText("/usr/bin/quorvandel-elsewhere", true));
    systemctl_->SetLoadedFrom(Path("lib/quorvandel.service"));
    testing::internal::CaptureStderr();
    WriteAutostart(AsService);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(QFileInfo::exists(Path("systemd/quorvandel.service")));
    EXPECT_FALSE(systemctl_->Enabled());
    EXPECT_NE(said.find("/usr/bin/quorvandel-elsewhere"), std::string::npos) << said;
}

TEST_F(AutostartTest, AUnitThatCannotBeReadKeepsItsStartType)
{
    // A folder in place of the unit file: it exists but cannot be read as a file, not even by
    // root.
    ASSERT_TRUE(QDir().mkpath(Path("systemd/quorvandel.service")));
    WriteAutostart(AsService);
    EXPECT_FALSE(systemctl_->Enabled());
    // The log is empty, so the write stops before asking systemctl anything.
    EXPECT_TRUE(systemctl_->Calls().isEmpty()) << systemctl_->Calls().join("\n").toStdString();
}

TEST(ServiceUnitText, TheProgramOfTheUnitIsReadBack)
{
    const std::pair<QByteArray, QString> cases[] = {
        {ServiceUnitText("/srv/100%/quorvandel", false), "/srv/100%/quorvandel"},
        {"[Service]\nExecStart=\"/opt/with space/quorvandel\" /HIDE\n", "/opt/with space/quorvandel"},
        {"[Service]\nExecStart=!@/usr/bin/quorvandel quorvandel\n", "/usr/bin/quorvandel"},
        {"[Service]\nExecStart=\"/unterminated\n", ""},
        {"[Unit]\nExecStart=/not/in/service\n", ""},
        {"", ""},
    };
    for (const auto& [text, program] : cases)
        EXPECT_EQ(ServiceUnitProgram(text), program) << text.toStdString();
}

TEST(ServiceUnitText, ThePackagedUnitIsTheOneTheProgramWrites)
{
    EXPECT_EQ(ReadFile(QUORVANDEL_SOURCE_DIR "/packaging/quorvandel.service"), ServiceUnitText("/usr/bin/quorvandel", true));
}

// Paths with characters that systemd and the desktop treat specially.
struct TAwkwardFolder {
    const char* folder;
    // Expected both of IsServiceExecutablePath and of systemd's own check, which keeps the two in
    // agreement.
    bool systemdRunsIt;
};

// Spaces, percent signs, dollars and backticks can be written so that systemd runs the path;
// quotes of either kind and backslashes cannot.
const TAwkwardFolder AwkwardFolders[] = {{"plain", true},      {"with space", true}, {"100%", true},
                                         {"$HOME", true},      {"`tick`", true},     {"a\"quote", false},
                                         {"it's", false},      {"back\\slash", false}};

class AwkwardPathTest : public SandboxTest, public ::testing::WithParamInterface<TAwkwardFolder> {
protected:
    // An executable copy of a real program in that folder.
    QString AwkwardProgram()
    {
        const QString program = Path(QString::fromUtf8(GetParam().folder) + "/quorvandel");
        EXPECT_TRUE(QDir().mkpath(QFileInfo(program).path()));
        // QFile::copy carries the permissions over, so the copy can be executed, which systemd
        // checks when it verifies a unit.
        EXPECT_TRUE(QFile::copy("/bin/true", program));
        return program;
    }
};

TEST_P(AwkwardPathTest, TheUnitRunsTheProgramWhereverSystemdAllowsIt)
{
    REQUIRE_TOOL("systemd-analyze");
    const QString program = AwkwardProgram();
    EXPECT_EQ(IsServiceExecutablePath(program), GetParam().systemdRunsIt);
    WriteFile(Path("quorvandel.service"), ServiceUnitText(program, true));
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start("systemd-analyze", {"verify", "--man=no", Path("quorvandel.service")});
    ASSERT_TRUE(verify.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(verify.readAll()).trimmed();
    EXPECT_EQ(verify.exitCode() == 0 && said.isEmpty(), GetParam().systemdRunsIt) << said.toStdString();
}

TEST_P(AwkwardPathTest, TheEntryNamesTheProgramAndReadsBack)
{
    REQUIRE_TOOL("desktop-file-validate");
    const QString program = AwkwardProgram();
    // This fixture has no Redirect, so the variable is kept and put back by hand around the write
    // and the read.
    const QByteArray saved = qgetenv("QUORVANDEL_AUTOSTART_DIR");
    qputenv("QUORVANDEL_AUTOSTART_DIR", QFile::encodeName(Path("autostart")));
    const QString exec = QuotedExecArgument(program) + " /Hide";
    ASSERT_TRUE(WriteAutostartEntry(exec));
    // Quoting and the escapes of the desktop file must cancel out for every folder, also for the
    // quotes and backslashes that systemd refuses.
    EXPECT_EQ(ReadAutostartExec(), exec);
    qputenv("QUORVANDEL_AUTOSTART_DIR", saved);
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {Path("autostart/Quorvandel.desktop")});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

// The test names below carry just a number, so this is what tells the folder in a failure.
void PrintTo(const TAwkwardFolder& c, std::ostream* os)
{
    *os << c.folder;
}

// Named by index, since spaces, quotes and signs in the folders are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(Folders, AwkwardPathTest, ::testing::ValuesIn(AwkwardFolders),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
