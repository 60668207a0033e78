/*
 * Tries several sources for a machine name in a fixed order and returns the first that is not
 * empty, keeping nothing between calls.
 */
#include "core/session/MachineIdentity.h"

#include <QFile>
#include <QSysInfo>

QString MachineIdentity()
{
    // A machine's stand-in for another (tests of a forwarded socket).
    if (const QString given = qEnvironmentVariable("QUORVANDEL_MACHINE_ID"); !given.isEmpty())
        return given;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            // Trimming removes the file's final newline, which would otherwise spoil comparisons.
            // A blank file counts as missing, and the next path is tried.
            const QString id = QString::fromLatin1(file.read(64)).trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return QSysInfo::machineHostName();
}
