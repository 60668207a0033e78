/*
 * Keeps one background launcher process for each Wine prefix, so that later runs find Wine already
 * up. EnsureWineRunning checks the setup, looks the prefix up in a shared map and starts a keeper
 * only when none is alive. The start is a handshake: the keeper is told the Windows path of a
 * ready file through its pipe, and the appearance of that file means that Wine is up. keepersMutex
 * is held through the whole start, so a call for another prefix waits as well.
 */
#include "core/engine/wine/WineKeeper.h"

#include "core/engine/context/JobContext.h"
#include "core/engine/wine/PipedChild.h"
#include "core/engine/wine/WindowsPaths.h"
#include "core/engine/wine/WineSetup.h"
#include "platform/ProcessRunner.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new prefix takes Wine about 12 s on a quiet machine; a loaded one, more.
constexpr int BootLimitMs = 5 * 60 * 1000;
constexpr int PollMs = 50;

QMutex keepersMutex;
QMap<QString, TPipedChild>& Keepers()
{
    static QMap<QString, TPipedChild> keepers;
    return keepers;
}

} // namespace

// Wine writes its registry files late; its Windows folder comes first.
bool PrefixIsMade(const QString& prefix)
{
    return QFileInfo::exists(prefix + QStringLiteral("/system.reg"))
           || QFileInfo(prefix + QStringLiteral("/drive_c/windows/system32")).isDir();
}

namespace {

// Starts the keeper and waits until Wine has started it; false when it ends first.
bool StartKeeper(const TWineSetup& setup, TPipedChild& keeper)
{
    int ends[2];
    // Without close-on-exec another child started meanwhile could inherit the write end, and the
    // keeper's input would then stay open after this program has ended.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const QString tempFiles = ProgramPath(QStringLiteral("TempFiles"));
    QDir().mkpath(tempFiles);
    // A new name for each start, so a file left over from an earlier keeper cannot be taken for
    // the answer of this one.
    const QString ready = tempFiles + QStringLiteral("/wine-ready-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    TChildIo io;
    io.Environment = WineEnvironment(setup);
    keeper.Pid = StartBackgroundChild(WineProgram(setup.WineCommand), {WineLauncherPath(), QStringLiteral("keep")},
                                      ends[0], io);
    // Stored before Pid is looked at, so that Forget closes the write end even when no child was
    // started.
    keeper.Pipe = ends[1];
    // Our own read end stays open while we write, so that a keeper that has
    // died already costs a failed write, never a SIGPIPE.
    bool started = false;
    if (keeper.Pid > 0) {
        // The path is sent once. Each round makes a new TDriveMap, because a map reads the drive
        // links only when it is constructed and a new prefix gets them while this loop waits.
        bool told = false;
        QElapsedTimer waited;
        waited.start();
        while (!started && waited.elapsed() < BootLimitMs && keeper.Alive()) {
            // The ready file has a Windows form once Wine has made the prefix's drives.
            if (const QString windows = TDriveMap(setup.Prefix).ToWindows(ready); !told && !windows.isEmpty()) {
                const QByteArray line = windows.toUtf8() + '\n';
                told = ::write(keeper.Pipe, line.constData(), size_t(line.size())) == line.size();
            }
            // Removing the file is the test as well: it succeeds only if the file was there, and
            // it leaves nothing behind.
            started = QFile::remove(ready);
            if (!started)
                ::usleep(PollMs * 1000);
        }
    }
    ::close(ends[0]);
    // The keeper is ended before the file is removed, since the file may have appeared after the
    // last look.
    if (!started) {
        keeper.Forget();
        QFile::remove(ready);
    }
    return started;
}

} // namespace

QString PrefixOwnerProblem(const QString& prefix)
{
    struct stat info{};
    const QByteArray path = QFile::encodeName(prefix);
    // stat follows symbolic links, so for a linked prefix the owner of the folder it leads to
    // counts. When it fails, the parent decides: for /home/u/.wine that is /home/u, which must be
    // writable.
    if (::stat(path.constData(), &info) != 0) {
        const QString parent = QFileInfo(prefix).absolutePath();
        if (::access(QFile::encodeName(parent).constData(), W_OK) == 0)
            return {};
        return QStringLiteral("Ошибка! Префикса Wine \"%1\" нет, и создать его нельзя: папка \"%2\" закрыта для "
                              "записи. Укажите префикс, в который установлена 1С, в настройках программы.")
            .arg(prefix, parent);
    }
    // The owner must be exactly the effective user, root included: uid 0 is turned away from a
    // prefix of uid 1000.
    if (info.st_uid != ::geteuid())
        return QStringLiteral("Ошибка! Префикс Wine \"%1\" принадлежит другому пользователю (uid %2), а программа "
                              "работает от uid %3: Wine работает только в своём префиксе. Установите 1С в префикс "
                              "этого пользователя или смените владельца (chown -R).")
            .arg(prefix)
            .arg(info.st_uid)
            .arg(::geteuid());
    return {};
}

QString WineSetupProblem(const TWineSetup& setup)
{
    // The checks stop at the first problem, so the caller gets one line even when several things
    // are wrong.
    if (WineProgram(setup.WineCommand).isEmpty())
        return QStringLiteral("Ошибка! Не найдена команда Wine \"%1\": установите Wine (apt-get install wine "
                              "wine32:i386 после dpkg --add-architecture i386) или укажите её путь в настройках.")
            .arg(setup.WineCommand);
    if (WineLauncherPath().isEmpty())
        return QStringLiteral("Ошибка! Не найдена программа quorvandel-launch.exe, которой Кворвандел запускает 1С "
                              "под Wine: переустановите пакет программы.");
    if (const QString owner = PrefixOwnerProblem(setup.Prefix); !owner.isEmpty())
        return owner;
    if (setup.Locale.isEmpty())
        return LocaleFixText(setup.CodePage);
    return {};
}

bool EnsureWineRunning(TJobContext* job, const TWineSetup& setup)
{
    if (const QString problem = WineSetupProblem(setup); !problem.isEmpty()) {
        if (job)
            job->WriteLog(problem, true);
        return false;
    }
    QMutexLocker lock(&keepersMutex);
    // A prefix met for the first time gets an empty entry here, with Pid 0 and Pipe -1: Alive is
    // then false and Forget has nothing to close or end.
    TPipedChild& keeper = Keepers()[setup.Prefix];
    if (keeper.Alive())
        return true;
    // A keeper that ended by itself has left its pipe end open; StartKeeper overwrites Pipe, so
    // the old descriptor must be closed first.
    keeper.Forget();
    if (job && !PrefixIsMade(setup.Prefix))
        job->WriteLog(QStringLiteral("Первый запуск Wine в префиксе \"%1\": Wine создаёт префикс, это займёт до минуты...")
                          .arg(setup.Prefix));
    // After a failed start the entry is empty again, so the next call for this prefix makes a new
    // attempt.
    if (StartKeeper(setup, keeper))
        return true;
    // The run itself goes on: its standard error will say what Wine has against it.
    if (job)
        job->WriteLog(QStringLiteral("Wine не удалось заранее запустить в префиксе \"%1\".").arg(setup.Prefix));
    return true;
}
