/*
 * Checks dialling before a job and hanging up after it, with a shell script in the place of the
 * dial program. The script appends what it received to a file beside itself, and the recording job
 * keeps the history lines, so what went to the program can be compared with what was reported.
 */
#include "ProgramHome.h"
#include "RecordingJob.h"

#include "TestSupport.h"
#include "core/engine/jobs/DialUp.h"
#include "core/storage/ExchangeSettings.h"

using namespace testsupport;

namespace {

class DialUpTest : public SandboxTest {
protected:
    // A rasdial stand-in that records its arguments, one a line, then the line
    // it read on its standard input, and ends with code.
    QString DialScript(int code)
    {
        // The script appends, so several calls build up one record in order. An empty IFS and read
        // -r keep blanks and backslashes of the password as they were sent.
        return WriteScript(Path("dial.sh"),
                           QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.args\"\n"
                                          "IFS= read -r p; printf 'stdin=%s\\n' \"$p\" >> \"$0.args\"\nexit %1\n")
                               .arg(code));
    }

    ExchangeSettings Exchange() const
    {
        ExchangeSettings e;
        e.AutoConn = true;
        e.AutoConnName = "Провайдер 1";
        e.ConnLogin = "user";
        // The blank and the quote would show up any splitting or quoting of the password on its
        // way. The two connection names differ so that the record tells which one was used.
        e.ConnPsw = "se cr\"et";
        e.AutoDisConn = true;
        e.AutoDisConnName = "Провайдер 2";
        return e;
    }

    TRecordingJob job_;
};

} // namespace

TEST_F(DialUpTest, OnlyARefusedConnectionEndsTheJob)
{
    REQUIRE_TOOL("sh");
    struct Case {
        const char* name;
        int code;           // -1: no dial command at all
        bool goesOn;
    };
    // On POSIX systems a parent sees the low eight bits of an exit status: 691 arrives as 179 (691
    // - 512) and 623 as 111, so the two stay apart. A dial program that cannot be started does not
    // hold the job back either.
    const Case cases[] = {
        {"refused (691)", 691, false},
        {"line busy (623)", 623, true},
        {"connected", 0, true},
        {"no dial command", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job_.Clear();
        job_.settings.SetDialCommand(c.code < 0 ? Path("no-such-rasdial") : DialScript(c.code));
        EXPECT_EQ(DialConnection(job_, Exchange(), TJobDirection::Receive), c.goesOn);
        ASSERT_FALSE(job_.IsEmpty());
        EXPECT_EQ(job_.Lines().first(), TRecordedLine("Попытка дозвониться на \"Провайдер 1\""));
        EXPECT_EQ(job_.Lines().last(), c.goesOn ? TRecordedLine("Дозвонились...")
                                                : TRecordedLine("Ошибка! Не получается дозвониться.", true));
        EXPECT_FALSE(job_.Texts().join('\n').contains("cr\"et"));
    }
}

// The password reaches the command on its standard input after "*" (the
// rasdial prompt), never among the arguments other users see in the process list.
TEST_F(DialUpTest, PassesNameAndLoginAsArgumentsAndThePasswordOnStandardInput)
{
    REQUIRE_TOOL("sh");
    const QString script = DialScript(0);
    // The setting may carry switches of its own.
    job_.settings.SetDialCommand(QStringLiteral("\"%1\" -v").arg(script));
    ExchangeSettings e = Exchange();
    ASSERT_TRUE(DialConnection(job_, e, TJobDirection::Send));
    // With an empty password the "*" is still passed and an empty line is read.
    e.ConnPsw.clear();
    ASSERT_TRUE(DialConnection(job_, e, TJobDirection::Send));
    HangUpConnection(job_, e, TJobDirection::Send);
    EXPECT_EQ(ReadFile(script + ".args"), QByteArray("-v\nПровайдер 1\nuser\n*\nstdin=se cr\"et\n"
                                                     "-v\nПровайдер 1\nuser\n*\nstdin=\n"
                                                     "-v\nПровайдер 2\n/d\nstdin=\n"));
    EXPECT_TRUE(job_.ErrorTexts().isEmpty());
    // When sending, the connection is named without the quotes that the receiving lines in the
    // test above have.
    EXPECT_EQ(job_.Texts(), (QStringList{"Попытка дозвониться на Провайдер 1", "Дозвонились...",
                                         "Попытка дозвониться на Провайдер 1", "Дозвонились...",
                                         "Отключаем соеденение к интернету",
                                         "Отключили соеденение к интернету"}));
}

TEST_F(DialUpTest, DoesNothingUnlessTheExchangeAsks)
{
    // This script would refuse the connection, so a true result already speaks for it not being
    // run; the absent record confirms it for both calls.
    const QString script = DialScript(691);
    job_.settings.SetDialCommand(script);
    ExchangeSettings e = Exchange();
    e.AutoConn = false;
    e.AutoDisConn = false;
    EXPECT_TRUE(DialConnection(job_, e, TJobDirection::Receive));
    HangUpConnection(job_, e, TJobDirection::Receive);
    EXPECT_TRUE(job_.IsEmpty());
    EXPECT_FALSE(QFile::exists(script + ".args"));
}
