#include "platform/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ctime>
#include <unistd.h>

namespace {

QByteArray ReadProcFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

double SecondsSinceBoot()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Field 22 of /proc/<pid>/stat, counted after the command name, which may
// hold blanks and brackets of its own.
qint64 AgeSeconds(pid_t pid, double uptime)
{
    const QByteArray stat = ReadProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state); the start time is field 22.
    if (fields.size() < 20)
        return 0;
    const double started = double(fields[19].toULongLong()) / double(::sysconf(_SC_CLK_TCK));
    return uptime > started ? qint64(uptime - started) : 0;
}

} // namespace

QList<TProcessEntry> ListProcesses()
{
    QList<TProcessEntry> processes;
    const pid_t self = ::getpid();
    const double uptime = SecondsSinceBoot();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid <= 0 || pid == self)
            continue;
        QByteArray commandLine = ReadProcFile(pid, "cmdline");
        // Wine pads what it writes there with NULs.
        while (commandLine.endsWith('\0'))
            commandLine.chop(1);
        if (commandLine.isEmpty())
            continue;
        TProcessEntry process;
        process.Pid = pid;
        for (const QByteArray& argument : commandLine.split('\0'))
            process.Arguments << QString::fromUtf8(argument);
        process.Name = QString::fromUtf8(ReadProcFile(pid, "comm")).trimmed();
        process.Executable = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
        process.AgeSeconds = AgeSeconds(pid, uptime);
        processes << process;
    }
    return processes;
}

bool IsWineServer(const TProcessEntry& process)
{
    return process.Executable.startsWith(QLatin1String("wineserver")) || process.Name.startsWith(QLatin1String("wineserver"));
}

bool IsWineProgram(const TProcessEntry& process)
{
    if (IsWineServer(process))
        return false;
    if (!process.Executable.isEmpty())
        return process.Executable.startsWith(QLatin1String("wine"));
    return process.Name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

QString ShownCommandLine(const QStringList& arguments)
{
    QStringList shown;
    for (const QString& argument : arguments)
        shown << (argument.startsWith(QLatin1String("/P"), Qt::CaseInsensitive) ? QStringLiteral("/P***") : argument);
    return shown.join(u' ');
}
