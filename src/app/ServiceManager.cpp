#include "app/ServiceManager.h"

#include "app/CommandLine.h"
#include "platform/ServiceUnit.h"

#include <QFile>
#include <QString>

namespace {

// A unit is a few hundred bytes; more is not one this program wrote.
constexpr qint64 kMaxUnitSize = 65536;

} // namespace

bool IsStartedByServiceManager()
{
    // Both are set by systemd for the main process of a notify service; a
    // program whose parent has merely ended (setsid, "( … &)") has neither.
    return !qEnvironmentVariableIsEmpty("INVOCATION_ID") && !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}

QString InstalledServiceProgramFolder()
{
    QFile unit(ServiceUnitPath());
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    const QByteArray prefix = "Environment=QUORVANDEL_HOME=";
    for (const QByteArray& line : unit.read(kMaxUnitSize).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith(prefix))
            return QFile::decodeName(trimmed.mid(prefix.size()));
    }
    return {};
}

int RegisterServiceBySwitch(const QStringList& parameters, const TErrorReporter& report)
{
    const TServiceRegistration outcome = HasSwitch(parameters, QStringLiteral("INSTALL")) ? InstallProgramService()
                                                                                        : UninstallProgramService();
    if (!HasSwitch(parameters, QStringLiteral("SILENT")))
        report(outcome.text);
    return outcome.ok ? 0 : 1;
}
