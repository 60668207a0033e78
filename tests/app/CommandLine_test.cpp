/*
 * Checks how the program reads its command line, by calling the parsing functions directly without
 * starting the program. PostRemoteCommand gets a lambda in place of the real target, which records
 * each message and decides whether posting succeeded. Further tests cover the service switches,
 * "--attach" and the information requests. The last one holds the exit codes, the help text and
 * the manual page to the same wording.
 */
#include "app/CommandLine.h"
#include "core/engine/jobs/Messages.h"
#include "core/program/ExitCode.h"

#include <QFile>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// One call of the posting function. In the cases below wParam is the exchange id, or 0 for
// commands without one, and lParam is 1 when "/CLOSE" accompanies another command. The defaulted
// comparison lets EXPECT_EQ compare whole vectors.
struct TPosted {
    int message;
    qint64 wParam;
    qint64 lParam;
    friend bool operator==(const TPosted&, const TPosted&) = default;
};

// gtest finds this by argument type and prints it on failure; the message is in hexadecimal, the
// parameters in decimal.
void PrintTo(const TPosted& p, std::ostream* os)
{
    *os << "{" << std::hex << p.message << std::dec << ", " << p.wParam << ", " << p.lParam << "}";
}

struct TCommandCase {
    QStringList parameters;
    std::vector<TPosted> expected;   // empty: nothing posted
};

void PrintTo(const TCommandCase& c, std::ostream* os)
{
    *os << (c.parameters.isEmpty() ? std::string("(no parameters)") : c.parameters.join(' ').toStdString());
}

class RemoteCommandTest : public ::testing::TestWithParam<TCommandCase> {};

// The lambda reports success, so a single message is expected even where two ids are given:
// "/READ_WRITE 4 8" posts only 4. The result must be true exactly when something was posted.
TEST_P(RemoteCommandTest, PostsTheMessageOfTheFirstSwitchInOrder)
{
    std::vector<TPosted> posted;
    const bool result = PostRemoteCommand(GetParam().parameters, [&](int m, qint64 w, qint64 l) {
        posted.push_back({m, w, l});
        return true;
    });
    EXPECT_EQ(posted, GetParam().expected);
    EXPECT_EQ(result, !GetParam().expected.empty());
}

// The order of switches is the program's, not the line's: "/ALL_WRITE /ALL_READ" posts AllRead.
// The id may stand anywhere, even before the switch, and unusable words are passed over: after
// "x5" and 99999999999, too large for a 32-bit int, 3 is taken. "/READ /CLOSE" has no id and posts
// nothing; it does not fall back to closing. A switch takes one "/", "-" or "\" in front, in
// either case of letters, so "//READ" and "READ" are none.
INSTANTIATE_TEST_SUITE_P(
    Switches, RemoteCommandTest,
    ::testing::Values(
        TCommandCase{{"/READ", "5"}, {{msg::Read, 5, 0}}},
        TCommandCase{{"-read", "5", "/close"}, {{msg::Read, 5, 1}}},
        TCommandCase{{"\\Read", "7"}, {{msg::Read, 7, 0}}},
        TCommandCase{{"//READ", "5"}, {}},
        TCommandCase{{"READ", "5"}, {}},
        TCommandCase{{"/READ", "/CLOSE"}, {}},
        TCommandCase{{"/READ"}, {}},
        TCommandCase{{"/READ", "x5", "99999999999", "3"}, {{msg::Read, 3, 0}}},
        TCommandCase{{"9", "/READ"}, {{msg::Read, 9, 0}}},
        TCommandCase{{"/WRITE", "12", "/CLOSE"}, {{msg::Write, 12, 1}}},
        TCommandCase{{"/READ_WRITE", "4", "8"}, {{msg::ReadWrite, 4, 0}}},
        TCommandCase{{"/READ", "/WRITE", "9"}, {{msg::Read, 9, 0}}},
        TCommandCase{{"/ALL_READ_WRITE"}, {{msg::AllReadWrite, 0, 0}}},
        TCommandCase{{"/ALL_READ", "/CLOSE"}, {{msg::AllRead, 0, 1}}},
        TCommandCase{{"-all_write", "3"}, {{msg::AllWrite, 0, 0}}},
        TCommandCase{{"/WRITE", "3", "/ALL_READ_WRITE"}, {{msg::AllReadWrite, 0, 0}}},
        TCommandCase{{"/ALL_WRITE", "/ALL_READ"}, {{msg::AllRead, 0, 0}}},
        TCommandCase{{"/CLOSE"}, {{msg::Close, 0, 0}}},
        TCommandCase{{"\\close", "5"}, {{msg::Close, 0, 0}}},
        TCommandCase{{"/HIDE"}, {}},
        TCommandCase{{"/"}, {}},
        TCommandCase{{}, {}}));

// A refused post does not end the scan: id 5 is tried, then 6, and the result is false because
// neither got through.
TEST(RemoteCommand, GoesOnScanningWhileTheTargetCannotBeReached)
{
    std::vector<TPosted> tried;
    const bool result = PostRemoteCommand({"/WRITE", "5", "6"}, [&](int m, qint64 w, qint64 l) {
        tried.push_back({m, w, l});
        return false;
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(tried, (std::vector<TPosted>{{msg::Write, 5, 0}, {msg::Write, 6, 0}}));
}

// These commands carry no id to go on with, so a refused post must simply come back as false.
TEST(RemoteCommand, ReportsAnUnreachableTargetForTheOtherCommands)
{
    for (const QStringList& parameters : {QStringList{"/ALL_READ"}, QStringList{"/CLOSE"}}) {
        EXPECT_FALSE(PostRemoteCommand(parameters, [](int, qint64, qint64) { return false; }))
            << parameters.join(' ').toStdString();
    }
}

TEST(CommandLine, ServiceSwitches)
{
    // The switch must match as a whole word, so "/INSTALLX" fails, and "/SILENT" counts only
    // beside a real service switch.
    const std::vector<std::pair<QStringList, bool>> cases = {
        {{"/INSTALL"}, true},   {{"-uninstall"}, true}, {{"\\Install", "/SILENT"}, true},
        {{"install"}, false},   {{"/INSTALLX"}, false}, {{"/SILENT"}, false},
        {{"//INSTALL"}, false}, {{}, false},
    };
    for (const auto& [parameters, expected] : cases)
        EXPECT_EQ(HasServiceSwitch(parameters), expected) << parameters.join(' ').toStdString();
}

// "--attach" takes the socket's path, whose "/" makes it no switch, and
// stands alone: a window attached elsewhere carries out no command here.
TEST(CommandLine, AttachTakesOneSocketPathAndNothingElse)
{
    const struct {
        QStringList parameters;
        QString socket;
        bool valid;
    } cases[] = {
        {{"--attach", "/tmp/quorvandel.sock"}, "/tmp/quorvandel.sock", true},
        {{"--attach", "relative.sock"}, "relative.sock", true},
        {{"--attach"}, "", false},
        {{"--attach", ""}, "", false},
        {{"--attach", "/tmp/q.sock", "/WRITE", "5"}, "/tmp/q.sock", false},
        {{"/WRITE", "5"}, "", true},
    };
    // The path and the verdict are checked apart, because a line can yield a socket and still be
    // wrong: "--attach /tmp/q.sock /WRITE 5" gives the path and an error. A line without
    // "--attach" gives an empty path and is valid.
    for (const auto& c : cases) {
        EXPECT_EQ(AttachSocketOf(c.parameters), c.socket) << c.parameters.join(' ').toStdString();
        EXPECT_EQ(CommandLineError(c.parameters).isEmpty(), c.valid) << c.parameters.join(' ').toStdString();
    }
    EXPECT_TRUE(HelpText().contains(QStringLiteral("--attach сокет")));
}

TEST(CommandLine, InformationRequests)
{
    // A request is found anywhere on the line, also after a command, but needs two dashes: "/HELP"
    // and "-version" ask for nothing.
    EXPECT_EQ(InformationRequestOf({"/READ", "--help"}), TInformationRequest::Help);
    EXPECT_EQ(InformationRequestOf({"--version"}), TInformationRequest::Version);
    EXPECT_EQ(InformationRequestOf({"/READ", "7", "--folders"}), TInformationRequest::Folders);
    EXPECT_EQ(InformationRequestOf({"/HELP", "-version"}), TInformationRequest::None);
    // The full text is compared, so this line has to change together with the program's version.
    EXPECT_EQ(VersionText(), QStringLiteral("Кворвандел 1.6.2"));
    // The space after the name matters: without it "/READ" would be found inside "/READ_WRITE" and
    // a missing entry would go unnoticed.
    for (const char* name : {"READ", "WRITE", "READ_WRITE", "ALL_READ", "ALL_WRITE", "ALL_READ_WRITE", "CLOSE",
                             "HIDE", "INSTALL", "UNINSTALL"})
        EXPECT_TRUE(HelpText().contains(QLatin1String("/") + QLatin1String(name) + QLatin1Char(' '))) << name;
    EXPECT_TRUE(HelpText().contains(QStringLiteral("--folders ")));
}

} // namespace

namespace {

// The exit codes as the program gives them, and the words "--help" and the
// manual page use for each: the three say the same.
TEST(CommandLine, TheExitCodesAreTheSameInHelpManualAndProgram)
{
    // The words must stand in the help text exactly as written here, and in the manual page
    // regardless of capitals. Rewording one of the three places means changing the others.
    const std::pair<int, const char*> table[] = {
        {kExitDone, "все задания выполнены"},
        {kExitJobFailed, "задание завершилось с ошибкой"},
        {kExitBadCommandLine, "неверная командная строка"},
        {kExitRefused, "команда отклонена"},
    };
    QFile manual(QStringLiteral(QUORVANDEL_SOURCE_DIR "/packaging/quorvandel.1"));
    ASSERT_TRUE(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll());
    // The search starts at the section on exit codes, so that a similar line earlier in the page
    // is not taken for an entry.
    const QString codes = page.mid(page.indexOf(QStringLiteral(".SH КОД ЗАВЕРШЕНИЯ")));
    for (const auto& [code, words] : table) {
        const QString said = QString::fromUtf8(words);
        EXPECT_TRUE(HelpText().contains(QStringLiteral("  %1  %2").arg(code).arg(said))) << code;
        // The line break closes the number, so that code 1 does not match an entry such as 10.
        const qsizetype at = codes.indexOf(QStringLiteral(".B %1\n").arg(code));
        ASSERT_GE(at, 0) << code;
        // An entry reaches up to the next ".TP", which keeps the words of a neighbouring code from
        // satisfying the check.
        const QString entry = codes.mid(at, codes.indexOf(QStringLiteral(".TP"), at) - at);
        EXPECT_TRUE(entry.toLower().contains(said)) << code << ": " << entry.toStdString();
    }
}

} // namespace
