/*
 * Finds an X display for Wine's programs: the one named in DISPLAY, else a private Xvfb started on
 * demand and shared by later callers. The start goes from a cookie file, to a shell that watches a
 * pipe, to polling a file for the display number, to a second cookie entry under that number.
 * serverMutex is held through the whole start, so callers that come together wait for one server
 * instead of starting two. A server that has ended is replaced at the next call.
 */
#include "core/engine/wine/WineDisplay.h"

#include "core/engine/wine/PipedChild.h"
#include "platform/ProcessRunner.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int StartLimitMs = 20000;
constexpr int PollMs = 20;

// Xvfb under a shell that ends it once the program's end closes the pipe
// the shell reads, and that ends itself when Xvfb ends. (A list run in the
// background reads /dev/null unless told otherwise: hence descriptor 3.)
const char* const Watchdog =
    "Xvfb=$1; shift; exec 3<&0; \"$Xvfb\" \"$@\" </dev/null & x=$!; (read _ <&3; kill $x) & exec 3<&-; wait $x";

struct TPrivateServer : TPipedChild {
    TWineDisplay Display;
};

QMutex serverMutex;
TPrivateServer privateServer;

bool OwnDisplay()
{
    return !qEnvironmentVariable("DISPLAY").isEmpty();
}

// The "." is xauth's short name for the MIT-MAGIC-COOKIE-1 protocol. A missing xauth and a
// non-zero exit code both count as failure.
bool AddCookie(const QString& authority, const QString& display, const QString& cookie)
{
    const QString xauth = QStandardPaths::findExecutable(QStringLiteral("xauth"));
    return !xauth.isEmpty()
           && RunArgumentsAndWait(xauth, {QStringLiteral("-q"), QStringLiteral("-f"), authority, QStringLiteral("add"),
                                          display, QStringLiteral("."), cookie},
                                  QString(), 1, ShowHidden)
                  == 0;
}

// Starts Xvfb on a display it picks itself (-displayfd) and gives it, or
// nothing when it does not come up.
std::optional<TWineDisplay> StartPrivateServer()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return std::nullopt;
    TWineDisplay display;
    display.Authority = ProgramPath(QStringLiteral("Xauthority"));
    // An old file would still hold the cookies of earlier servers, and the new Xvfb would accept
    // those too.
    QFile::remove(display.Authority);
    QByteArray bytes(16, '\0');
    // Four 32-bit numbers fill the 16 bytes, which become the 32 hex digits of the cookie.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    const QString cookie = QString::fromLatin1(bytes.toHex());
    // Xvfb takes every cookie of the file; the display's own entry follows
    // once its number is known.
    if (!AddCookie(display.Authority, QStringLiteral(":0"), cookie))
        return std::nullopt;
    QFile::setPermissions(display.Authority, QFile::ReadOwner | QFile::WriteOwner);
    const QString folder = ProgramPath(QStringLiteral("TempFiles"));
    QDir().mkpath(folder);
    QTemporaryFile number(folder + QStringLiteral("/xvfb-XXXXXX"));
    if (!number.open())
        return std::nullopt;
    int ends[2];
    // Close-on-exec keeps the write end out of other programs started meanwhile: a copy held there
    // would keep the pipe open, and the shell would not notice the end of this program.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    TChildIo io;
    // Standard output of the shell, and so of Xvfb, goes to this file; "-displayfd 1" makes Xvfb
    // write its display number there.
    io.OutputFile = number.fileName();
    const pid_t pid = StartBackgroundChild(QStringLiteral("/bin/sh"),
                                           {QStringLiteral("-c"), QString::fromLatin1(Watchdog), QStringLiteral("sh"),
                                            xvfb, QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                            QStringLiteral("-auth"), display.Authority, QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1024x768x24")},
                                           ends[0], io);
    ::close(ends[0]);
    if (pid <= 0) {
        ::close(ends[1]);
        return std::nullopt;
    }
    // Alive clears only Pid, so the pipe end of a server that ended earlier is still open and is
    // closed here, before Pipe is overwritten.
    privateServer.Forget();
    privateServer.Pid = pid;
    privateServer.Pipe = ends[1];
    // At most 20000 / 20 = 1000 rounds are made, and fewer when the shell ends early, for then
    // nothing more will be written.
    for (int waited = 0; waited < StartLimitMs && privateServer.Alive(); waited += PollMs) {
        QFile written(number.fileName());
        const QByteArray text = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
        // The line break shows that the number is complete: a "1" read too early could still
        // become "12". The text "99" with its line break gives the display ":99".
        if (text.endsWith('\n')) {
            display.Display = u':' + QString::fromLatin1(text.trimmed());
            if (!AddCookie(display.Authority, display.Display, cookie))
                break;
            // Stored only on success. After a failure Forget sets Pid to 0, so WineDisplay does
            // not hand out an old value.
            privateServer.Display = display;
            return display;
        }
        ::usleep(PollMs * 1000);
    }
    // Closing the pipe ends Xvfb; its shell is ended and reaped.
    privateServer.Forget();
    return std::nullopt;
}

} // namespace

std::optional<TWineDisplay> WineDisplay()
{
    if (OwnDisplay())
        return TWineDisplay{qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("XAUTHORITY")};
    QMutexLocker lock(&serverMutex);
    if (privateServer.Alive())
        return privateServer.Display;
    return StartPrivateServer();
}

QString DisplayDescription()
{
    if (OwnDisplay())
        return QStringLiteral("дисплей программы %1").arg(qEnvironmentVariable("DISPLAY"));
    // Both programs are looked for because StartPrivateServer gives up without either of them;
    // nothing is started here.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xauth = QStandardPaths::findExecutable(QStringLiteral("xauth"));
    if (xvfb.isEmpty() || xauth.isEmpty())
        return {};
    return QStringLiteral("своего дисплея у программы нет; 1С получит отдельный Xvfb (%1)").arg(xvfb);
}
