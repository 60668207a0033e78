#include "OneCSimFixture.h"

#include "platform/CodePage.h"

#include <QProcess>

using namespace testsupport;

void OneCSimTest::SetUp()
{
    SandboxTest::SetUp();
    ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
}

int OneCSimTest::Sim(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(BuiltProgram("onec-sim"), args);
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(3000);
        return -1;
    }
    lastOutput_ = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void OneCSimTest::Init(const QString& folder, const QStringList& args)
{
    ASSERT_EQ(Sim(QStringList{"init", Path(folder)} + args), 0) << lastOutput_.toStdString();
}

QString OneCSimTest::Params(const QString& name, const QStringList& lines)
{
    QString text;
    for (QString line : lines)
        text += line.replace(QStringLiteral("$LOG"), LogPath(name)) + QStringLiteral("\r\n");
    const QString path = Path(name + ".prm");
    WriteFile(path, EncodeText(text, "CP1251"));
    return path;
}

int OneCSimTest::Batch(const QString& folder, const QString& prm, const QString& user, const QString& password)
{
    // As Quorvandel writes it: CONFIG /D"..." /N"..." /P"..." /@"...", split by QProcess.
    const QString command = QStringLiteral("CONFIG /D\"%1\" /N\"%2\" /P\"%3\" /@\"%4\"").arg(Path(folder), user, password, prm);
    return Sim(QProcess::splitCommand(command));
}

QList<QStringList> OneCSimTest::LogLines(const QString& name) const
{
    QList<QStringList> lines;
    const QString text = DecodeText(ReadFile(LogPath(name)), "CP1251");
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        QStringList fields = line.split(u';');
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
