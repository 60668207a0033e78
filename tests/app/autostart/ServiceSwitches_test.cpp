/*
 * Starts the built program as a child process with install, uninstall and close switches, then
 * checks its exit code, its output, the unit file and the systemctl commands it sent. SetUp lays
 * out the sandbox, Environment points a child at it, and Run starts one child and waits for its
 * end. The fake systemctl holds the enabled state and a log of commands that grows from run to
 * run, so a test prepares that state first and compares the log afterwards. Tests that need
 * something to happen while the program runs start a ChildProcess themselves and wait for a logged
 * command before going on.
 */
#include "FakeSystemctl.h"
#include "ProgramHome.h"
#include "TestSupport.h"
#include "platform/ServiceUnit.h"
#include "platform/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace testsupport;

namespace {

// Compared whole with an entry of Commands(), so the order of the arguments and the spacing count.
const QString kAskedForThePackagedUnit = "show --property=FragmentPath --value quorvandel.service";

// The real program with its unit folder, autostart folder, systemctl, home
// and runtime folder redirected into the sandbox.
class ServiceSwitchTest : public SandboxTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the folders below are made inside its sandbox.
        SandboxTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(Path("systemd")));
        MakeRuntimeFolder(Path("run"));
        systemctl_ = std::make_unique<TFakeSystemctl>(Path());
        unitFolder_ = Path("systemd");
    }

    // Built anew on each call, so a change of unitFolder_ reaches the next child started. SetUp
    // must have created systemctl_, whose program path is read here.
    QStringList Environment() const
    {
        return HeadlessEnvironment(Path("home"), Path("run"), "test")
            + QStringList{"QUORVANDEL_SYSTEMD_DIR=" + unitFolder_, "QUORVANDEL_AUTOSTART_DIR=" + Path("autostart"),
                          "QUORVANDEL_SYSTEMCTL=" + systemctl_->Program()};
    }

    // The initial -1 differs from the codes the tests expect (0, 1 and 3), so a result left
    // unfilled does not pass for a real one.
    struct TRun {
        int exitCode = -1;
        QString output;
    };

    // Blocks until the child ends, for at most 20 seconds. The checks are EXPECT because ASSERT
    // returns without a value and cannot stand in a function that returns a result; after a failed
    // start the code therefore runs on and the test is already marked as failed. The output is
    // trimmed, so a closing line break plays no part in comparisons.
    TRun Run(const QStringList& args)
    {
        ChildProcess program;
        EXPECT_TRUE(program.Start(BuiltProgram("quorvandel"), args, Environment(), Path()));
        EXPECT_TRUE(program.WaitForEnd(20000));
        return {program.Process().exitCode(), QString::fromUtf8(program.Output()).trimmed()};
    }

    // The program resolves its own path through /proc/self/exe.
    static QString ProgramPath() { return QFileInfo(BuiltProgram("quorvandel")).canonicalFilePath(); }

    // Follows unitFolder_ as it is at the moment of the call, not as SetUp left it.
    QString UnitPath() const { return unitFolder_ + "/quorvandel.service"; }

    std::unique_ptr<TFakeSystemctl> systemctl_;
    QString unitFolder_;
};

// Both runs share one sandbox, so the second has to undo what the first left behind. The switches
// are spelled differently on purpose of coverage: slash, dash and backslash, upper, lower and
// mixed case must mean the same.
TEST_F(ServiceSwitchTest, SilentInstallAndUninstallRegisterAndRemoveTheService)
{
    const TRun install = Run({"/INSTALL", "/SILENT"});
    EXPECT_EQ(install.exitCode, 0) << install.output.toStdString();
    EXPECT_EQ(install.output, "");
    // HasServiceUser() is evaluated in the test process; the child has to reach the same answer
    // for the two texts to match.
    EXPECT_EQ(ReadFile(UnitPath()), ServiceUnitText(ProgramPath(), HasServiceUser()));
    // Asked first whether a package's unit is there.
    EXPECT_EQ(systemctl_->Commands(), QStringList({kAskedForThePackagedUnit, "daemon-reload", "enable quorvandel.service"}));
    EXPECT_TRUE(systemctl_->Enabled());
    // Registration only: no job, no settings database, no settings file.
    EXPECT_FALSE(QFileInfo::exists(Path("home/bases.db")));
    EXPECT_FALSE(QFileInfo::exists(Path("home/Quorvandel.ini")));

    const TRun uninstall = Run({"-uninstall", "\\Silent"});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output.toStdString();
    EXPECT_EQ(uninstall.output, "");
    EXPECT_FALSE(QFileInfo::exists(UnitPath()));
    EXPECT_FALSE(systemctl_->Enabled());
    // The log still holds the three commands of the install, which mid(3) skips. What remains
    // fixes the order, disable before reload, and shows that this uninstall did not ask for a
    // packaged unit.
    EXPECT_EQ(systemctl_->Commands().mid(3), QStringList({"disable quorvandel.service", "daemon-reload"}));
}

// One row of the outcome table. installedBefore puts a unit file in place, rights set to false
// makes the unit folder impossible to create, and says is a part of the expected output, not the
// whole of it. It is not looked at when args contain "/SILENT".
struct TOutcomeCase {
    const char* name;
    QStringList args;
    bool installedBefore;
    bool rights;
    bool systemctlFails;
    int exitCode;
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TOutcomeCase. Failure messages then show the row's name instead of its raw bytes.
void PrintTo(const TOutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceSwitchOutcomeTest : public ServiceSwitchTest, public ::testing::WithParamInterface<TOutcomeCase> {};

TEST_P(ServiceSwitchOutcomeTest, TheOutcomeIsToldUnlessSilent)
{
    const TOutcomeCase& c = GetParam();
    // Lays down the file alone; the enabled state of the fake is not touched. It has to come
    // before unitFolder_ is changed below, since UnitPath() is derived from it.
    if (c.installedBefore)
        WriteFile(UnitPath(), ServiceUnitText(ProgramPath(), true));
    // A folder cannot be created beneath a regular file, whoever the user is. Taking away write
    // permission would not stop a test run as root.
    if (!c.rights) {
        WriteFile(Path("file"), "x");
        unitFolder_ = Path("file/systemd");
    }
    systemctl_->SetFailing(c.systemctlFails);
    const TRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The comparison is exact and case-sensitive: a row that spells the switch "/silent" would
    // land in the other branch and be searched for its text.
    if (c.args.contains("/SILENT"))
        EXPECT_EQ(run.output, "");
    else
        EXPECT_TRUE(run.output.contains(QString::fromUtf8(c.says))) << run.output.toStdString();
}

// The lambda turns each row's name into a test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Switches, ServiceSwitchOutcomeTest,
    ::testing::Values(
        TOutcomeCase{"install", {"/INSTALL"}, false, true, false, 0, "Служба «Кворвандел. Служба» установлена"},
        TOutcomeCase{"install_over_an_old_unit", {"/install"}, true, true, false, 0, "установлена"},
        TOutcomeCase{"install_without_rights", {"/INSTALL"}, false, false, false, 1, "нет прав на запись в папку"},
        TOutcomeCase{"install_without_systemd", {"/INSTALL"}, false, true, true, 1, "не включена: Failed to connect to bus"},
        TOutcomeCase{"uninstall", {"/UNINSTALL"}, true, true, false, 0, "Служба «Кворвандел. Служба» удалена."},
        TOutcomeCase{"uninstall_of_nothing", {"/UNINSTALL"}, false, true, false, 1, "не установлена"},
        TOutcomeCase{"silent_failure", {"/UNINSTALL", "/SILENT"}, false, true, false, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceSwitchTest, InstallWhileAnInstanceRunsOnlySaysSo)
{
    // The first start stays inside its registration, holding the instance,
    // until systemctl is released.
    systemctl_->HoldAtReload(true);
    ChildProcess first;
    ASSERT_TRUE(first.Start(BuiltProgram("quorvandel"), {"/INSTALL", "/SILENT"}, Environment(), Path()));
    // The logged reload shows that the first process has reached the call where it is held.
    // Starting the second one earlier would leave it to chance which of them holds the instance.
    ASSERT_TRUE(WaitUntil([&] { return systemctl_->Commands().contains("daemon-reload"); }));

    // Run without "/SILENT", so that the message can be compared.
    const TRun second = Run({"/INSTALL"});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.output, "Кворвандел уже запущен.");
    // Still the two commands of the first process: the second turned back before it sent any.
    EXPECT_EQ(systemctl_->Commands(), QStringList({kAskedForThePackagedUnit, "daemon-reload"}));

    // Must precede the wait, or the first process would stay held until the 20 seconds ran out.
    // Once released it goes on to "enable", the third command in the log.
    systemctl_->HoldAtReload(false);
    ASSERT_TRUE(first.WaitForEnd(20000));
    EXPECT_EQ(first.Process().exitCode(), 0) << first.Output().toStdString();
    EXPECT_EQ(systemctl_->Commands(),
              QStringList({kAskedForThePackagedUnit, "daemon-reload", "enable quorvandel.service"}));
}

TEST_F(ServiceSwitchTest, ARunOfTheProgramKeepsTheAutostartItFound)
{
    const QString exec = QuotedExecArgument(ProgramPath()) + " /Hide";
    WriteFile(Path("autostart/Quorvandel.desktop"), "[Desktop Entry]\nType=Application\nExec=" + exec.toUtf8() + "\n");
    const TRun run = Run({"/CLOSE"});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // Proves that the run did save its settings. Without it, the checks below would also pass for
    // a run that wrote nothing.
    EXPECT_TRUE(ReadFile(Path("home/Quorvandel.ini")).contains("[Main]"));
    EXPECT_TRUE(ReadFile(Path("autostart/Quorvandel.desktop")).contains("Exec=" + exec.toUtf8()));
    // Without the choice "as a service" a save registers no service.
    EXPECT_FALSE(QFileInfo::exists(UnitPath()));
    EXPECT_FALSE(systemctl_->Enabled());
}

// On a packaged system "INSTALL" and "UNINSTALL" enable and disable the
// package's unit and never write one into the unit folder, which would
// shadow it; a package's unit of another copy is left alone.
TEST_F(ServiceSwitchTest, OnAPackagedSystemTheSwitchesEnableAndDisableThePackagedUnit)
{
    const QString packaged = Path("lib/quorvandel.service");
    WriteFile(packaged, ServiceUnitText(ProgramPath(), true));
    // From here on the fake names this file as the source of the unit, which is what the program's
    // first query asks for.
    systemctl_->SetLoadedFrom(packaged);
    const TRun install = Run({"/INSTALL"});
    EXPECT_EQ(install.exitCode, 0) << install.output.toStdString();
    EXPECT_TRUE(install.output.contains("из пакета (" + packaged + ") включена")) << install.output.toStdString();
    EXPECT_TRUE(systemctl_->Enabled());
    EXPECT_FALSE(QFileInfo::exists(UnitPath()));
    EXPECT_FALSE(systemctl_->Commands().contains("daemon-reload"));

    const TRun uninstall = Run({"/UNINSTALL"});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output.toStdString();
    EXPECT_TRUE(uninstall.output.contains("установлен пакетом и остаётся")) << uninstall.output.toStdString();
    EXPECT_FALSE(systemctl_->Enabled());
    EXPECT_EQ(ReadFile(packaged), ServiceUnitText(ProgramPath(), true));

    // The same file now starts a program at another path, while the fake still reports it as the
    // loaded unit. The uninstall above left the service disabled, so a wrongful enable would show
    // in the checks below.
    WriteFile(packaged, ServiceUnitText("/usr/bin/quorvandel", true));
    const TRun other = Run({"/INSTALL"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(other.output.contains("/usr/bin/quorvandel")) << other.output.toStdString();
    EXPECT_FALSE(systemctl_->Enabled());
    EXPECT_FALSE(QFileInfo::exists(UnitPath()));
}

// systemctl is the authority on the service's enablement: a run that ends
// leaves it as systemctl has it, also when it changed during the run, and
// whoever's copy the unit runs.
TEST_F(ServiceSwitchTest, ARunLeavesTheServiceEnablementAsSystemctlHasIt)
{
    // Two units by two directions of change give four rounds in one sandbox.
    for (const QByteArray& unit : {ServiceUnitText(ProgramPath(), true), ServiceUnitText("/opt/production/quorvandel", true)}) {
        for (const bool enabledDuringTheRun : {true, false}) {
            SCOPED_TRACE(unit.constData());
            WriteFile(UnitPath(), unit);
            // The log must start empty in each round; otherwise the wait for "is-enabled" would be
            // met at once by the entry of the round before.
            QFile::remove(Path("calls"));
            // Starts from the opposite state, so that the later change is a real one. With true in
            // the loop the service goes from disabled to enabled, and a program that wrote back
            // what it read at its start would end at disabled and fail.
            systemctl_->SetEnabled(!enabledDuringTheRun);
            ChildProcess first;
            ASSERT_TRUE(first.Start(BuiltProgram("quorvandel"), {}, Environment(), Path()));
            // The start reads the enablement once, to show it.
            ASSERT_TRUE(WaitUntil([&] { return systemctl_->Commands().contains("is-enabled quorvandel.service"); }));
            ASSERT_TRUE(WaitUntil([&] { return ChannelAnswers(CommandChannelPath(Path("run"), "test")); }));
            // "systemctl enable" (or disable) by the administrator while it runs.
            systemctl_->SetEnabled(enabledDuringTheRun);
            // Taken after both waits, so the query made at the start is already in it and any
            // later command makes the lists differ.
            const QStringList before = systemctl_->Commands();
            HandOverCommand({"/CLOSE"}, Environment(), Path());
            ASSERT_TRUE(first.WaitForEnd(20000));
            EXPECT_EQ(first.Process().exitCode(), 0) << first.Output().toStdString();
            EXPECT_EQ(systemctl_->Enabled(), enabledDuringTheRun);
            EXPECT_EQ(systemctl_->Commands(), before) << "nothing was enabled, disabled or reloaded";
            EXPECT_EQ(ReadFile(UnitPath()), unit);
        }
    }
}

} // namespace
