#include "SimCommands.h"
#include "SimExchange.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

namespace {

inline constexpr const char* StopFileName = "QuorvandelStop";
inline constexpr const char* LockFileName = "1Cv7.LCK";

} // namespace

int RunUsersCommand(const QStringList& args)
{
    if (args.isEmpty() || args.first().startsWith(u"--")) {
        QTextStream(stderr) << QStringLiteral("onec-sim: users: не указан каталог информационной базы\n");
        return 2;
    }
    const QDir base(args.first());
    qint64 leaveAfterMs = -1;
    bool honourStopFile = true;
    for (const QString& arg : args.mid(1)) {
        if (arg.startsWith(u"--leave-after="))
            leaveAfterMs = qint64(arg.mid(14).toDouble() * 1000);
        else if (arg == u"--ignore-stop-file")
            honourStopFile = false;
        else {
            QTextStream(stderr) << QStringLiteral("onec-sim: users: неизвестный параметр %1\n").arg(arg);
            return 2;
        }
    }
    if (!base.exists() || !base.mkpath(QStringLiteral("SYSLOG"))) {
        QTextStream(stderr) << QStringLiteral("onec-sim: users: нет каталога \"%1\"\n").arg(args.first());
        return 2;
    }
    QFile marker(base.filePath(UsersMarkerFile));
    QFile lock(base.filePath(LockFileName));
    if (!marker.open(QIODevice::WriteOnly) || marker.write("users\r\n") < 0 || !lock.open(QIODevice::ReadWrite)) {
        QTextStream(stderr) << QStringLiteral("onec-sim: users: не удалось создать файлы пользователей\n");
        return 2;
    }
    marker.close();
    QTextStream(stdout) << "ready" << Qt::endl;

    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        if (leaveAfterMs >= 0 && elapsed.elapsed() >= leaveAfterMs)
            break;
        if (honourStopFile && base.exists(StopFileName))
            break;
        QThread::msleep(50);
    }
    lock.close();
    lock.remove();
    marker.remove();
    return 0;
}
