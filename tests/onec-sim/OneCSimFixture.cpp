/*
 * Carries out the fixture's steps: Params writes a parameter file, Batch turns it into a command
 * line for Sim, and LogLines and LogCodes read back the log that the run left. The name given to
 * Params ties them together, as it sets both the .prm and the .log path. Sim keeps the output of
 * the latest run only, so lastOutput_ must be read before the next call.
 */
#include "OneCSimFixture.h"

#include "OneCSim.h"
#include "platform/CodePage.h"


using namespace testsupport;

void OneCSimTest::SetUp()
{
    SandboxTest::SetUp();
    ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
}

int OneCSimTest::Sim(const QStringList& args)
{
    const TSimRun run = RunOneCSim(args);
    lastOutput_ = run.output;
    return run.exitCode;
}

void OneCSimTest::Init(const QString& folder, const QStringList& args)
{
    ASSERT_EQ(Sim(QStringList{"init", Path(folder)} + args), 0) << lastOutput_.toStdString();
}

QString OneCSimTest::Params(const QString& name, const QStringList& lines)
{
    QString text;
    // The line is taken by value because replace changes it in place.
    for (QString line : lines)
        text += line.replace(QStringLiteral("$LOG"), LogPath(name)) + QStringLiteral("\r\n");
    const QString path = Path(name + ".prm");
    WriteFile(path, EncodeText(text, "CP1251"));
    return path;
}

int OneCSimTest::Batch(const QString& folder, const QString& prm, const QString& user, const QString& password)
{
    return Sim(BatchArguments(Path(folder), user, password, prm));
}

QList<QStringList> OneCSimTest::LogLines(const QString& name) const
{
    QList<QStringList> lines;
    const QString text = DecodeText(ReadFile(LogPath(name)), "CP1251");
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        QStringList fields = line.split(u';');
        // Short lines are padded so that fields 5 to 7 can be indexed without a check.
        while (fields.size() < 8)
            fields << QString();
        lines << fields;
    }
    return lines;
}

QStringList OneCSimTest::LogCodes(const QString& name) const
{
    QStringList codes;
    for (const QStringList& fields : LogLines(name))
        codes << fields[5];
    return codes;
}
