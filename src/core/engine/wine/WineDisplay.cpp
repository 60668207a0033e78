#include "engine/wine/WineDisplay.h"

#include "engine/ProcessRunner.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int StartLimitMs = 20000;
constexpr int PollMs = 20;

struct TPrivateServer {
    pid_t Pid = 0;
    TWineDisplay Display;

    bool Alive()
    {
        if (Pid <= 0)
            return false;
        pid_t result;
        do
            result = ::waitpid(Pid, nullptr, WNOHANG);
        while (result < 0 && errno == EINTR);
        return result == 0;
    }
};

QMutex serverMutex;
TPrivateServer privateServer;

bool OwnDisplay()
{
    return !qEnvironmentVariable("DISPLAY").isEmpty();
}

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
    QFile::remove(display.Authority);
    QByteArray bytes(16, '\0');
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
    TChildIo io;
    io.OutputFile = number.fileName();
    const pid_t pid = StartBackgroundChild(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                  QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                  QStringLiteral("-auth"), display.Authority,
                                                  QStringLiteral("-terminate"), QStringLiteral("-screen"),
                                                  QStringLiteral("0"), QStringLiteral("1024x768x24")},
                                           -1, io);
    if (pid <= 0)
        return std::nullopt;
    privateServer.Pid = pid;
    for (int waited = 0; waited < StartLimitMs && privateServer.Alive(); waited += PollMs) {
        QFile written(number.fileName());
        const QByteArray text = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
        if (text.endsWith('\n')) {
            display.Display = u':' + QString::fromLatin1(text.trimmed());
            if (!AddCookie(display.Authority, display.Display, cookie))
                break;
            privateServer.Display = display;
            return display;
        }
        ::usleep(PollMs * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    privateServer.Pid = 0;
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
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xauth = QStandardPaths::findExecutable(QStringLiteral("xauth"));
    if (xvfb.isEmpty() || xauth.isEmpty())
        return {};
    return QStringLiteral("своего дисплея у программы нет; 1С получит отдельный Xvfb (%1)").arg(xvfb);
}
