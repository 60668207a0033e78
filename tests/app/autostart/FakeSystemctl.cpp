/*
 * Writes a shell script that plays systemctl, with files in one folder as its whole state. The
 * setters create or remove those files and the script looks at them on each run, so a test can
 * change the answers between two calls. The script logs its arguments there, and Calls, Commands
 * and Enabled read the results back.
 */
#include "FakeSystemctl.h"

#include "TestSupport.h"

#include <QFile>

using namespace testsupport;

TFakeSystemctl::TFakeSystemctl(const QString& folder)
    : folder_(folder)
{
    const QByteArray dir = QFile::encodeName(folder);
    // The folder stands in single quotes in the script, so its path must not contain one. The call
    // is logged before the failing flag is checked, so failed calls count too. The loop passes
    // over options until it meets a known command; without one the script exits with 1.
    WriteFile(Program(), "#!/bin/sh\n"
                         "dir='" + dir + "'\n"
                         "echo \"$*\" >> \"$dir/calls\"\n"
                         "if [ -e \"$dir/failing\" ]; then echo 'Failed to connect to bus' >&2; exit 1; fi\n"
                         "for arg in \"$@\"; do\n"
                         "  case \"$arg\" in\n"
                         "    is-enabled) if [ -e \"$dir/enabled\" ]; then echo enabled; exit 0; fi\n"
                         "                echo disabled; exit 1;;\n"
                         "    enable) touch \"$dir/enabled\"; exit 0;;\n"
                         "    disable) rm -f \"$dir/enabled\"; exit 0;;\n"
                         "    show) if [ -e \"$dir/fragment\" ]; then cat \"$dir/fragment\"; fi; exit 0;;\n"
                         "    daemon-reload) n=0\n"
                         "      while [ -e \"$dir/hold\" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                         "      exit 0;;\n"
                         "  esac\n"
                         "done\n"
                         "exit 1\n");
    // Without the execute right the script could not be started as a program.
    QFile::setPermissions(Program(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList TFakeSystemctl::Calls() const
{
    return QString::fromUtf8(ReadFile(folder_ + "/calls")).split(u'\n', Qt::SkipEmptyParts);
}

QStringList TFakeSystemctl::Commands() const
{
    QStringList commands;
    // Drops the option that only keeps systemctl from asking, so "--no-ask-password enable
    // quorvandel.service" compares as "enable quorvandel.service".
    for (const QString& call : Calls())
        commands << QString(call).remove(QStringLiteral("--no-ask-password ")).trimmed();
    return commands;
}

bool TFakeSystemctl::Enabled() const
{
    return QFile::exists(folder_ + "/enabled");
}

// Only the existence of the file counts, so its content is empty.
void TFakeSystemctl::SetFlag(const QString& name, bool on)
{
    if (on)
        WriteFile(folder_ + "/" + name, {});
    else
        QFile::remove(folder_ + "/" + name);
}

void TFakeSystemctl::SetEnabled(bool enabled)
{
    SetFlag("enabled", enabled);
}

void TFakeSystemctl::SetFailing(bool failing)
{
    SetFlag("failing", failing);
}

void TFakeSystemctl::SetLoadedFrom(const QString& unitPath)
{
    // Here the content matters: the script prints it for any show command, whatever unit is asked
    // for.
    WriteFile(folder_ + "/fragment", unitPath.toUtf8() + "\n");
}

void TFakeSystemctl::HoldAtReload(bool hold)
{
    // While the file exists, daemon-reload waits up to 400 times 0.05 seconds, about 20 seconds,
    // and then succeeds all the same; removing it ends the wait sooner.
    SetFlag("hold", hold);
}
