#include "platform/ServiceUnit.h"

#include "platform/DurableFile.h"
#include "platform/ErrorReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr char kServiceUser[] = "quorvandel";

// Longer than any reload or enable takes; a hung systemctl must not hang the
// program's shutdown.
constexpr int SystemctlTimeoutMs = 20000;
// 1 << 20 is 1048576 bytes. ReadUnitFile refuses a larger file, so that reading a whole unit into
// memory stays bounded; a file of exactly this size is still read.
constexpr qint64 MaxUnitSize = 1 << 20;

// When `ok` is false, `error` holds a text that can be shown to the user. `output` stays empty if
// the process did not start or timed out, but is filled after a non-zero exit.
struct TSystemctlRun {
    bool ok = false;
    QString output;
    QString error;
};

QString SystemctlProgram()
{
    const QString program = qEnvironmentVariable("QUORVANDEL_SYSTEMCTL");
    return program.isEmpty() ? QStringLiteral("systemctl") : program;
}

// Blocks the calling thread until systemctl ends or a wait expires. The timeout below covers the
// run only; the start has Qt's own default wait.
TSystemctlRun RunSystemctl(const QStringList& arguments)
{
    QProcess process;
    // Never wait for a password prompt: the service and the shutdown run unattended.
    process.start(SystemctlProgram(), QStringList{QStringLiteral("--no-ask-password")} + arguments);
    TSystemctlRun run;
    if (!process.waitForStarted()) {
        run.error = QStringLiteral("не удалось запустить %1").arg(SystemctlProgram());
        return run;
    }
    if (!process.waitForFinished(SystemctlTimeoutMs)) {
        // The second wait lets the killed child end before `process` is destroyed, since a
        // QProcess must not go out of scope with its child still running. The message below spells
        // out 20 seconds, so it has to change together with SystemctlTimeoutMs.
        process.kill();
        process.waitForFinished();
        run.error = QStringLiteral("%1 не ответил за 20 секунд").arg(SystemctlProgram());
        return run;
    }
    // Trimming drops the line end systemctl prints, so a path can be used as it stands and a blank
    // answer compares as empty.
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // The exit code means something only after a normal exit, so a crashed systemctl is ruled out
    // first.
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Some failures print nothing on standard error: is-enabled for a disabled unit answers on
    // standard output and exits with 1. The text is then made up from the command and its code.
    if (!run.ok)
        run.error = errors.isEmpty() ? QStringLiteral("%1 %2 завершился с кодом %3")
                                           .arg(SystemctlProgram(), arguments.join(u' '))
                                           .arg(process.exitCode())
                                     : errors;
    return run;
}

QString Executable()
{
    return QCoreApplication::applicationFilePath();
}

// The same file, however the path reaches it (/bin and /usr/bin are one
// folder on a merged-/usr system).
bool IsThisExecutable(const QString& program)
{
    // A unit without a usable ExecStart gives an empty program, which must not count as this one.
    if (program.isEmpty())
        return false;
    const QString canonical = QFileInfo(program).canonicalFilePath();
    const QString own = QFileInfo(Executable()).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, as when the unit names a
    // program that was moved away. Then the cleaned texts are compared instead, so "/opt/a/../b"
    // still equals "/opt/b".
    return canonical.isEmpty() ? QDir::cleanPath(program) == QDir::cleanPath(Executable()) : canonical == own;
}

// Quoted for ExecStart, where systemd expands "%" specifiers even in the
// program's path.
QString QuotedForExecStart(const QString& executable)
{
    // "/opt/50%/app" becomes "/opt/50%%/app" inside the quotes. Quotes and backslashes are not
    // escaped here; CreateProgramService and InstallProgramService turn such paths down
    // beforehand.
    QString quoted = executable;
    quoted.replace(u'%', QLatin1String("%%"));
    return u'"' + quoted + u'"';
}

QByteArray ExecStartLine(const QString& executable)
{
    return "ExecStart=" + QuotedForExecStart(executable).toUtf8();
}

// Only an existing folder the program may write to: without the rights a
// user's save leaves the service alone, and a system without systemd gets
// no folder of ours.
bool MayWriteUnitFolder()
{
    const QFileInfo folder(ServiceUnitFolder());
    // access() judges by the real user id, not the effective one, and also says no on a read-only
    // file system.
    return folder.isDir() && access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK) == 0;
}

bool WriteUnitFile(const QByteArray& text, QString* error = nullptr)
{
    // The steps are chained with ||, so the first failure skips the rest and Commit is reached
    // only once the mode is set and the whole text is written.
    TDurableFile file(ServiceUnitPath());
    // systemd reads units as any user may: 0644 whatever the umask.
    if (!file.Open() || ::fchmod(file.Device().handle(), 0644) != 0 || !file.Write(text) || !file.Commit()) {
        // fchmod is called past the file object, so when that object has no error text of its own
        // the reason is taken from errno.
        if (error)
            *error = file.Error().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : file.Error();
        return false;
    }
    return true;
}

bool ReadUnitFile(const QString& path, QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxUnitSize)
        return false;
    // readAll returns what it got even when reading breaks off, so the error state is checked
    // before the text counts as complete.
    text = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// The file systemd loads the unit from; empty when it knows no such unit
// or cannot be asked.
QString LoadedUnitPath()
{
    // "show" succeeds for an unknown unit too and prints an empty value, so the empty output is
    // what tells that there is none. With --value the path comes without "FragmentPath=" in front.
    const TSystemctlRun run =
        RunSystemctl({QStringLiteral("show"), QStringLiteral("--property=FragmentPath"), QStringLiteral("--value"),
                      ServiceUnitName()});
    return run.ok ? run.output : QString();
}

} // namespace

QString ServiceUnitName()
{
    // Serves both as the file name in the unit folder and as the systemctl argument, which keeps
    // the two on the same unit.
    return QStringLiteral("quorvandel.service");
}

QString ServiceUnitFolder()
{
    const QString folder = qEnvironmentVariable("QUORVANDEL_SYSTEMD_DIR");
    // Cleaning drops a trailing slash, so "/tmp/units/" and the unit name are later joined with a
    // single one.
    return QDir::cleanPath(folder.isEmpty() ? QStringLiteral("/etc/systemd/system") : folder);
}

QString ServiceUnitPath()
{
    return ServiceUnitFolder() + u'/' + ServiceUnitName();
}

QByteArray ServiceUnitText(const QString& executable, bool ownUser)
{
    QByteArray text = "[Unit]\n"
                      "Description=Кворвандел. Служба\n"
                      "Documentation=man:quorvandel(1)\n"
                      "Wants=network-online.target\n"
                      "After=network-online.target\n"
                      "\n"
                      "[Service]\n"
                      // Ready once the scheduler runs; the status says what runs now.
                      "Type=notify\n"
                      + ExecStartLine(executable) + " --service\n"
                      "ExecReload=/bin/kill -HUP $MAINPID\n"
                      // Compacting a large settings database may take a while.
                      "TimeoutStartSec=5min\n"
                      // Only the program gets the stop signal; it waits for a running
                      // Configurator itself (ten minutes, then half a minute after
                      // stopping it) before the rest of the service is killed.
                      "KillMode=mixed\n"
                      "TimeoutStopSec=11min\n"
                      "Restart=on-failure\n"
                      "Environment=QUORVANDEL_HOME=/var/lib/quorvandel\n"
                      "StateDirectory=quorvandel\n"
                      // The group may pass through the folders to bases.db
                      // and the channel, which the program shares with it;
                      // it lists nothing, and every other file stays private.
                      "StateDirectoryMode=0710\n"
                      "RuntimeDirectory=quorvandel\n"
                      "RuntimeDirectoryMode=0710\n"
                      "UMask=0077\n";
    if (ownUser)
        text += "User=quorvandel\n"
                "Group=quorvandel\n"
                // Freeing an infobase ends other users' 1C programs (CAP_KILL)
                // found through their open files in /proc (CAP_SYS_PTRACE);
                // nothing else of root's.
                "AmbientCapabilities=CAP_KILL CAP_SYS_PTRACE\n"
                "CapabilityBoundingSet=CAP_KILL CAP_SYS_PTRACE\n"
                "NoNewPrivileges=yes\n";
    // Infobases, exchange and archive folders lie anywhere outside /usr, /boot
    // and /etc: those stay writable. Wine runs 32-bit code that writes and
    // executes its own mappings and sets up segments (modify_ldt), and reads
    // /proc: no MemoryDenyWriteExecute, SystemCallArchitectures, ProcSubset.
    text += "ProtectSystem=full\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateMounts=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "RemoveIPC=yes\n"
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
            "SystemCallFilter=~@clock @module @mount @obsolete @raw-io @reboot @swap\n"
            "SystemCallErrorNumber=EPERM\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n";
    return text;
}

bool HasServiceUser()
{
    return ::getpwnam(kServiceUser) != nullptr;
}

// Reads back what ServiceUnitText writes, and units written by hand as well. A line such as
// -"/opt/my app/q" /X gives /opt/my app/q.
QString ServiceUnitProgram(const QByteArray& unitText)
{
    QByteArray command;
    bool inService = false;
    for (const QByteArray& line : unitText.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Each section header switches the flag, so an ExecStart= outside [Service] is ignored.
        if (trimmed.startsWith('['))
            inService = trimmed == "[Service]";
        else if (inService && trimmed.startsWith("ExecStart="))
            command = trimmed.mid(trimmed.indexOf('=') + 1).trimmed(); // an empty one resets the list
    }
    // The prefixes that change how systemd runs the program, not which one.
    while (!command.isEmpty() && QByteArray("-@:+!").contains(command.front()))
        command.remove(0, 1);
    // A quoted path ends at the next quote and may hold spaces; without a closing quote the result
    // is empty. An unquoted one ends at the first space or at the end of the line.
    QByteArray program;
    if (command.startsWith('"')) {
        const qsizetype end = command.indexOf('"', 1);
        program = end < 0 ? QByteArray() : command.mid(1, end - 1);
    } else {
        program = command.left(command.indexOf(' ') < 0 ? command.size() : command.indexOf(' '));
    }
    // Undoes the doubling of QuotedForExecStart.
    program.replace("%%", "%");
    return QString::fromUtf8(program);
}

bool IsServiceAutostart()
{
    const TSystemctlRun run = RunSystemctl({QStringLiteral("is-enabled"), ServiceUnitName()});
    // is-enabled also exits with 0 for states such as "static", so the exit code alone is not
    // enough and the word on the first line decides.
    return run.ok && run.output.section(u'\n', 0, 0).trimmed() == QLatin1String("enabled");
}

bool IsServiceExecutablePath(const QString& executable)
{
    // Spaces, percent signs and Cyrillic letters pass, as quoting and doubling deal with them. A
    // relative or empty path fails at the last check.
    for (const QChar c : executable) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'\\' || c == u'"' || c == u'\'')
            return false;
    }
    return QDir::isAbsolutePath(executable);
}

bool CreateProgramService()
{
    if (!IsServiceExecutablePath(Executable()))
        return false;
    if (!WriteUnitFile(ServiceUnitText(Executable(), HasServiceUser())))
        return false;
    RunSystemctl({QStringLiteral("daemon-reload")});
    return true;
}

TServiceUnitOwner ServiceUnitOwner(QString* program)
{
    QString path = ServiceUnitPath();
    // The file in the unit folder answers without starting systemctl, which is asked only when
    // that file is absent.
    if (!QFileInfo::exists(path)) {
        path = LoadedUnitPath();
        // systemd can still name a file that was deleted after its last reload, so the path has to
        // exist to count.
        if (path.isEmpty() || !QFileInfo::exists(path))
            return TServiceUnitOwner::Missing;
    }
    QByteArray text;
    if (!ReadUnitFile(path, text))
        return TServiceUnitOwner::Unreadable;
    const QString runs = ServiceUnitProgram(text);
    // Set only once the unit was read; for Missing and Unreadable the caller's string stays as it
    // was. A unit without ExecStart gives an empty string and AnotherProgram.
    if (program)
        *program = runs;
    return IsThisExecutable(runs) ? TServiceUnitOwner::ThisProgram : TServiceUnitOwner::AnotherProgram;
}

void EnableProgramService()
{
    if (!MayWriteUnitFolder())
        return;
    QString program;
    // The cases that break out go on to the enabling below: a unit just created and one that
    // already runs this program.
    switch (ServiceUnitOwner(&program)) {
    case TServiceUnitOwner::Missing:
        if (!CreateProgramService())
            return;
        break;
    case TServiceUnitOwner::ThisProgram:
        break;
    case TServiceUnitOwner::AnotherProgram:
        // A test copy closed as root must not take over the production service.
        ReportToStandardError(QStringLiteral("Служба %1 запускает другую программу (%2), а не эту (%3): "
                                             "служба оставлена как есть. Чтобы служба запускала эту программу, "
                                             "выполните от имени администратора «%3 /INSTALL».")
                                  .arg(ServiceUnitName(), program.isEmpty() ? QStringLiteral("без ExecStart") : program,
                                       Executable()));
        return;
    case TServiceUnitOwner::Unreadable:
        return;
    }
    if (!IsServiceAutostart())
        RunSystemctl({QStringLiteral("enable"), ServiceUnitName()});
}

void DisableProgramService()
{
    // The folder is checked first, so that a user without rights does not start systemctl at all.
    if (!MayWriteUnitFolder() || ServiceUnitOwner() != TServiceUnitOwner::ThisProgram)
        return;
    if (IsServiceAutostart())
        RunSystemctl({QStringLiteral("disable"), ServiceUnitName()});
}

namespace {

// The unit a package installed (under /lib or /usr/lib), when systemd loads
// it and no unit of the unit folder shadows it; empty otherwise.
QString PackagedUnitPath()
{
    if (QFileInfo::exists(ServiceUnitPath()))
        return {};
    const QString loaded = LoadedUnitPath();
    return !loaded.isEmpty() && QFileInfo::exists(loaded) ? loaded : QString();
}

TServiceRegistration EnablePackagedService(const QString& unitPath)
{
    QByteArray text;
    if (!ReadUnitFile(unitPath, text))
        return {false, QStringLiteral("Не удалось прочитать файл службы %1.").arg(unitPath)};
    const QString runs = ServiceUnitProgram(text);
    // The package's program is the service; another copy never shadows it.
    if (!IsThisExecutable(runs))
        return {false, QStringLiteral("Служба «Кворвандел. Служба» установлена пакетом (%1) и запускает %2, а не эту "
                                      "программу (%3): служба оставлена как есть.")
                           .arg(unitPath, runs.isEmpty() ? QStringLiteral("неизвестную программу") : runs, Executable())};
    const TSystemctlRun enabled = RunSystemctl({QStringLiteral("enable"), ServiceUnitName()});
    if (!enabled.ok)
        return {false, QStringLiteral("Служба «Кворвандел. Служба» (%1) не включена: %2.").arg(unitPath, enabled.error)};
    return {true, QStringLiteral("Служба «Кворвандел. Служба» из пакета (%1) включена и будет запускаться при старте "
                                 "системы.")
                      .arg(unitPath)};
}

} // namespace

TServiceRegistration InstallProgramService()
{
    if (const QString packaged = PackagedUnitPath(); !packaged.isEmpty())
        return EnablePackagedService(packaged);
    if (!MayWriteUnitFolder())
        return {false, QStringLiteral("Не удалось установить службу «Кворвандел. Служба»: нет прав на запись в папку %1 "
                                      "(нужны права администратора).").arg(ServiceUnitFolder())};
    if (!IsServiceExecutablePath(Executable()))
        return {false, QStringLiteral("Не удалось установить службу «Кворвандел. Служба»: путь к программе %1 содержит "
                                      "символы, которых systemd не допускает (\\, \", ' или управляющие); "
                                      "перенесите программу в другую папку.").arg(Executable())};
    const bool ownUser = HasServiceUser();
    QString error;
    if (!WriteUnitFile(ServiceUnitText(Executable(), ownUser), &error))
        return {false, QStringLiteral("Не удалось установить службу «Кворвандел. Служба»: файл %1 не записан: %2.")
                           .arg(ServiceUnitPath(), error)};
    const TSystemctlRun reloaded = RunSystemctl({QStringLiteral("daemon-reload")});
    const TSystemctlRun enabled = reloaded.ok ? RunSystemctl({QStringLiteral("enable"), ServiceUnitName()}) : reloaded;
    if (!enabled.ok)
        return {false, QStringLiteral("Служба «Кворвандел. Служба» записана в %1, но не включена: %2.")
                           .arg(ServiceUnitPath(), enabled.error)};
    QString text = QStringLiteral("Служба «Кворвандел. Служба» установлена (%1) и будет запускаться при старте системы.")
                       .arg(ServiceUnitPath());
    if (!ownUser)
        text += QStringLiteral(" Она работает от имени root: чтобы она работала от имени своего пользователя, "
                               "создайте его («adduser --system --group --home /var/lib/quorvandel quorvandel») "
                               "и выполните /INSTALL снова.");
    return {true, text};
}

TServiceRegistration UninstallProgramService()
{
    if (const QString packaged = PackagedUnitPath(); !packaged.isEmpty()) {
        const TSystemctlRun disabled = RunSystemctl({QStringLiteral("disable"), ServiceUnitName()});
        if (!disabled.ok)
            return {false, QStringLiteral("Служба «Кворвандел. Служба» (%1) не выключена: %2.").arg(packaged, disabled.error)};
        return {true, QStringLiteral("Служба «Кворвандел. Служба» больше не запускается при старте системы; её файл %1 "
                                     "установлен пакетом и остаётся.")
                          .arg(packaged)};
    }
    if (!QFileInfo::exists(ServiceUnitPath()))
        return {false, QStringLiteral("Служба «Кворвандел. Служба» не установлена: файла %1 нет.").arg(ServiceUnitPath())};
    if (!MayWriteUnitFolder())
        return {false, QStringLiteral("Не удалось удалить службу «Кворвандел. Служба»: нет прав на запись в папку %1 "
                                      "(нужны права администратора).").arg(ServiceUnitFolder())};
    // Disabled while the unit still exists, so that systemctl finds the links to remove.
    const TSystemctlRun disabled = RunSystemctl({QStringLiteral("disable"), ServiceUnitName()});
    QFile unit(ServiceUnitPath());
    if (!unit.remove())
        return {false, QStringLiteral("Не удалось удалить службу «Кворвандел. Служба»: файл %1 не удалён: %2.")
                           .arg(ServiceUnitPath(), unit.errorString())};
    const TSystemctlRun reloaded = RunSystemctl({QStringLiteral("daemon-reload")});
    if (!disabled.ok || !reloaded.ok)
        return {false, QStringLiteral("Файл службы %1 удалён, но systemctl сообщил: %2.")
                           .arg(ServiceUnitPath(), disabled.ok ? reloaded.error : disabled.error)};
    return {true, QStringLiteral("Служба «Кворвандел. Служба» удалена.")};
}
