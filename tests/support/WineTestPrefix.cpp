#include "WineTestPrefix.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QString Prefix = QStringLiteral(QUORVANDEL_BINARY_DIR "/wine-test-prefix");

// An exclusive lock on a file, released with the object.
class TFileLock {
public:
    // flock blocks here until another holder lets go. O_CLOEXEC matters: a Wine process left in
    // the background would otherwise inherit the descriptor and keep the lock after this object is
    // gone.
    explicit TFileLock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~TFileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time and release the lock early.
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int fd_;
};

QString ReadyMarker()
{
    return Prefix + QStringLiteral("/.quorvandel-tests-ready");
}

} // namespace

QString MissingWine()
{
    for (const char* tool : {"wine", "wineserver"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (apt-get install wine wine32:i386)").arg(QLatin1String(tool));
    for (const char* built : {"quorvandel-launch.exe", "1cv7s.exe"})
        if (!QFileInfo::exists(BuiltProgram(QString::fromLatin1(built))))
            return QStringLiteral("%1 was not built (mingw-w64 missing)").arg(QLatin1String(built));
    return {};
}

QString WineStandInPath()
{
    return Prefix + QStringLiteral("/drive_c/Program Files/1Cv77/BIN/1cv7s.exe");
}

QString WineTestPrefix()
{
    // The lock file lies beside the prefix, not in it, so clearing the prefix below does not
    // delete it.
    const TFileLock lock(Prefix + QStringLiteral(".lock"));
    if (!QFileInfo::exists(ReadyMarker())) {
        // Without the marker, anything found here is left from a run that broke off, so it is
        // cleared and made anew.
        QDir(Prefix).removeRecursively();
        QProcess boot;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), Prefix);
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // "=d" disables a module: no desktop menu entries, and no prompts to install Mono or
        // Gecko, which would hold up an unattended boot.
        environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("winemenubuilder.exe=d;mscoree=d;mshtml=d"));
        boot.setProcessEnvironment(environment);
        boot.setStandardInputFile(QProcess::nullDevice());
        boot.setStandardOutputFile(QProcess::nullDevice());
        boot.setStandardErrorFile(QProcess::nullDevice());
        // wineboot makes the prefix; wineserver -w waits until Wine has
        // written it and ended.
        boot.start(QStringLiteral("wine"), {QStringLiteral("wineboot"), QStringLiteral("-i")});
        if (!boot.waitForFinished(300000) || boot.exitCode() != 0) {
            ADD_FAILURE() << "wineboot -i failed in " << Prefix.toStdString();
            return {};
        }
        // The same QProcess keeps its environment, so this waits for the server of this prefix and
        // not the user's own.
        boot.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
        boot.waitForFinished(300000);
        const QString standIn = WineStandInPath();
        QDir().mkpath(QFileInfo(standIn).absolutePath());
        if (!QFile::copy(BuiltProgram(QStringLiteral("1cv7s.exe")), standIn)) {
            ADD_FAILURE() << "cannot install the stand-in into " << standIn.toStdString();
            return {};
        }
        // Written last: each failure above returns without it, and the next call starts over.
        WriteFile(ReadyMarker(), QByteArray());
    }
    // A rebuilt stand-in replaces the installed one.
    const QString standIn = WineStandInPath();
    const QString built = BuiltProgram(QStringLiteral("1cv7s.exe"));
    // An installed copy made at 10:05 from a 10:00 build stays; a rebuild at 10:20 replaces it.
    // The old file goes first because QFile::copy does not overwrite.
    if (QFileInfo(built).lastModified() > QFileInfo(standIn).lastModified()) {
        QFile::remove(standIn);
        QFile::copy(built, standIn);
    }
    return Prefix;
}

} // namespace testsupport
