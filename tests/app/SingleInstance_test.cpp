/*
 * Checks the lock that lets one program instance run per folder and session. A TInstanceLocation
 * turns a folder and a session text into a lock path and a channel path, and a TSingleInstance
 * built on it tries to take the lock, answering Acquired, HeldByOther or Failed. The tests use the
 * sandbox folder as the runtime folder and vary the session, the holder's lifetime and the
 * folder's state.
 */
#include "TestSupport.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace testsupport;

namespace {

class SingleInstanceTest : public SandboxTest {};

TEST_F(SingleInstanceTest, OneHolderPerUserAndSession)
{
    const TInstanceLocation here(Path(), "7");
    TSingleInstance first(here);
    ASSERT_EQ(first.Acquire(), TSingleInstance::TResult::Acquired) << first.ErrorText().toStdString();
    // The lock must also shut out a second holder inside the same process, since both objects live
    // here at once.
    TSingleInstance second(here);
    EXPECT_EQ(second.Acquire(), TSingleInstance::TResult::HeldByOther);
    TSingleInstance otherSession(TInstanceLocation(Path(), "8"));
    EXPECT_EQ(otherSession.Acquire(), TSingleInstance::TResult::Acquired);
}

TEST_F(SingleInstanceTest, TheLockIsFreedWithItsHolder)
{
    const TInstanceLocation here(Path(), "7");
    {
        // The inner block ends the holder's life; no release call is made, so its destructor has
        // to free the lock.
        TSingleInstance first(here);
        ASSERT_EQ(first.Acquire(), TSingleInstance::TResult::Acquired);
    }
    TSingleInstance next(here);
    EXPECT_EQ(next.Acquire(), TSingleInstance::TResult::Acquired);
}

TEST_F(SingleInstanceTest, SessionTextCannotLeaveTheFolder)
{
    // The texts cover climbing out of the folder, a separator, a control character, an empty
    // session and a text longer than the 255 bytes common file systems allow for a name.
    for (const QString& session : {QStringLiteral("../../etc/x"), QStringLiteral("a/b"), QStringLiteral("\n*"),
                                   QString(), QString(500, u'9')}) {
        const TInstanceLocation location(Path(), session);
        for (const QString& file : {location.LockPath(), location.ChannelPath()}) {
            EXPECT_EQ(QFileInfo(file).absolutePath(), Path()) << file.toStdString();
            EXPECT_FALSE(QFileInfo(file).fileName().contains(u'/'));
        }
        EXPECT_EQ(location.Prepare(), QString()) << session.toStdString();
    }
    // Making names harmless must not make different sessions share a lock.
    EXPECT_NE(TInstanceLocation(Path(), "1").LockPath(), TInstanceLocation(Path(), "2").LockPath());
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersMayWriteOrAMissingOne)
{
    const QString open = Path("open");
    ASSERT_TRUE(QDir().mkpath(open));
    // Grants read, write and execute to everyone, so other users could replace files in the
    // folder.
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    WriteFile(Path("file"), "not a folder");
    for (const QString& folder : {open, Path("file"), Path("missing")}) {
        TSingleInstance instance(TInstanceLocation(folder, "1"));
        EXPECT_EQ(instance.Acquire(), TSingleInstance::TResult::Failed) << folder.toStdString();
        EXPECT_TRUE(instance.ErrorText().contains(folder)) << instance.ErrorText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(TInstanceLocation(folder, "1").LockPath()));
    }
}

TEST_F(SingleInstanceTest, TakesOverTheLockOfADeadProcess)
{
    const TInstanceLocation here(Path(), "7");
    // A lock file as QLockFile writes it, left by a process that has ended.
    ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/true", {}));
    // Read while the process is still known to QProcess, which reports 0 once it has ended.
    const qint64 deadPid = child.Process().processId();
    ASSERT_TRUE(child.WaitForEnd());
    WriteFile(here.LockPath(), QByteArray::number(deadPid) + "\nquorvandel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    TSingleInstance instance(here);
    EXPECT_EQ(instance.Acquire(), TSingleInstance::TResult::Acquired) << instance.ErrorText().toStdString();
}

} // namespace
