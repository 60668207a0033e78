#include "RecordingJob.h"

#include "engine/Configurator.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>

using namespace testsupport;

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

TEST(ConfiguratorCommandLine, QuotesEveryValue)
{
    EXPECT_EQ(S(ConfiguratorCommandLine("/base/Shop", "Админ", "secret", "/q/TempFiles/1.prm")),
              "CONFIG /D\"/base/Shop\" /N\"Админ\" /P\"secret\" /@\"/q/TempFiles/1.prm\"");
    EXPECT_EQ(S(ConfiguratorCommandLine("/b", "", "", "/p")), "CONFIG /D\"/b\" /N\"\" /P\"\" /@\"/p\"");
}

TEST(ConfiguratorCommandLine, SplitsIntoTheValuesWhateverTheyHold)
{
    struct TCase {
        QString folder, user, password;
    };
    const TCase cases[] = {
        {"/base/My Shop", "Иван Петров", "pa ss"},
        {"/b", "", ""},
        {"/b", "u", "x\" /D\"/other"},   // a quote cannot end the value and add a switch
        {"/b", "\"", "\"\"a\""},
        {"/b", "u", "\" "},
    };
    for (const TCase& c : cases) {
        const QStringList args = QProcess::splitCommand(ConfiguratorCommandLine(c.folder, c.user, c.password, "/p f"));
        const QStringList expected{"CONFIG", "/D" + c.folder, "/N" + c.user, "/P" + c.password, "/@/p f"};
        EXPECT_EQ(S(args.join(u'|')), S(expected.join(u'|'))) << S(c.password);
    }
}

class RunConfiguratorTest : public SandboxTest {
protected:
    // A stand-in for 1C that writes its arguments one per line and ends with `code`.
    void FakeOneC(int code)
    {
        const QString script = Path("1cv7");
        WriteFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nexit %2\n")
                              .arg(Path("args.txt"))
                              .arg(code)
                              .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        job_.settings.SetPathTo1C(script);
    }
    TRecordingJob job_;
};

TEST_F(RunConfiguratorTest, StartsThePathTo1CWithTheBatchArguments)
{
    REQUIRE_TOOL("sh");
    FakeOneC(0);
    EXPECT_EQ(RunConfigurator(job_, "/base/My Shop", "Админ", "p\"w d", "/q/1.prm", 1), 0);
    EXPECT_EQ(ReadFile(Path("args.txt")).toStdString(),
              QStringLiteral("CONFIG\n/D/base/My Shop\n/NАдмин\n/Pp\"w d\n/@/q/1.prm\n").toStdString());
    EXPECT_TRUE(job_.Lines().isEmpty());
}

TEST_F(RunConfiguratorTest, GivesTheExitCodeOrMinusOne)
{
    REQUIRE_TOOL("sh");
    FakeOneC(3);
    EXPECT_EQ(RunConfigurator(job_, "/b", "u", "p", "/q/1.prm", 0), 3);
    job_.settings.SetPathTo1C(Path("missing"));
    EXPECT_EQ(RunConfigurator(job_, "/b", "u", "p", "/q/1.prm", 0), -1);
}

TEST_F(RunConfiguratorTest, OneCProgramMustExist)
{
    job_.settings.SetPathTo1C(Path("missing"));
    EXPECT_FALSE(CheckOneCProgram(job_, "Arc"));
    job_.settings.SetPathTo1C(Path());   // a folder is no program
    EXPECT_FALSE(CheckOneCProgram(job_));
    ASSERT_EQ(job_.Lines().size(), 2);
    EXPECT_EQ(S(job_.Lines()[0].Text), "Ошибка! 1С не найдено!");
    EXPECT_TRUE(job_.Lines()[0].IsError);
    EXPECT_EQ(S(job_.Lines()[0].Category), "Arc");
    FakeOneC(0);
    EXPECT_TRUE(CheckOneCProgram(job_));
}

TEST(CheckConfiguratorResult, EveryCodeButZeroFails)
{
    struct TCase {
        TConfiguratorVariant variant;
        int result;
        const char* line;
    };
    const TCase cases[] = {
        {TConfiguratorVariant::Receive, 0, ""},
        {TConfiguratorVariant::Receive, 1, "Ошибка! Автоообмен завершен с ошибкой."},
        {TConfiguratorVariant::Send, -1, "Ошибка! 1С завершила работу с ошибкой."},
        {TConfiguratorVariant::Archive, 2, "Ошибка! 1С завершила работу с ошибкой."},
        {TConfiguratorVariant::Send, 0, ""},
    };
    for (const TCase& c : cases) {
        TRecordingJob job;
        EXPECT_EQ(CheckConfiguratorResult(job, c.variant, c.result), c.result == 0);
        EXPECT_EQ(S(job.ErrorTexts().join(u'\n')), c.line);
    }
}

} // namespace
