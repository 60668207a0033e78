#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/program/TAppCore.h"
#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

using StartCleanupTest = SandboxTest;

// A run killed while it wrote the settings file or extracted a peer's logs
// left staging files in the program folder; the next start removes them.
TEST_F(StartCleanupTest, TheNextStartRemovesStagingFilesOfAKilledRun)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const QStringList left = {TemporaryFileName(child, "ini"), "Logs/0A1.zip/" + TemporaryFileName(child, "log")};
    for (const QString& name : left)
        WriteFile(Path("home/" + name), "half");
    WriteFile(Path("home/Quorvandel.ini"), "[Main]\n");
    const TScopedProgramFolder folder(Path("home"));

    TAppCore core;
    QStringList errors;
    core.SetErrorReporter([&](const QString& text) { errors << text; });
    core.Create();

    for (const QString& name : left)
        EXPECT_FALSE(QFile::exists(Path("home/" + name))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(Path("home/Quorvandel.ini")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
