/*
 * Runs smbstatus, turns its JSON into pairs of path and process number, and ends the smbd
 * processes whose files lie below a folder. CloseNetworkFiles drives the chain and first looks up
 * the tool and the folder, so that no program is started when either is missing. A failed report
 * comes back as empty bytes, which parse to an empty list and so end nothing.
 */
#include "platform/NetworkFiles.h"

#include "platform/OpenFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace {

// smbstatus reads a few small databases; anything slower is stuck.
constexpr int ReportTimeoutMs = 15000;

QByteArray SambaReport(const QString& smbstatus)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(smbstatus, {QStringLiteral("-L"), QStringLiteral("--json")});
    if (!process.waitForStarted())
        return {};
    if (!process.waitForFinished(ReportTimeoutMs)) {
        process.kill();
        // Reaps the killed child before the QProcess is destroyed; output read so far is dropped,
        // not parsed.
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The number comes from a report that is already a moment old, so the name is checked just before
// the process is ended; one that has gone has no comm file and gives false.
bool IsSmbd(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "smbd";
}

// Samba reports the path it opened; compare it as the folder is compared.
QString CanonicalOrAsIs(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

QList<TNetworkOpenFile> ParseSambaOpenFiles(const QByteArray& json)
{
    QList<TNetworkOpenFile> files;
    const QJsonObject openFiles = QJsonDocument::fromJson(json).object().value(QLatin1String("open_files")).toObject();
    for (auto file = openFiles.begin(); file != openFiles.end(); ++file) {
        const QJsonObject info = file.value().toObject();
        const QString share = info.value(QLatin1String("service_path")).toString();
        const QString name = info.value(QLatin1String("filename")).toString();
        // With service_path "/srv/data" and filename "a/b.txt" this gives "/srv/data/a/b.txt";
        // when either is missing, the entry's key serves as the path.
        const QString path = share.isEmpty() || name.isEmpty() ? file.key() : share + u'/' + name;
        const QJsonObject opens = info.value(QLatin1String("opens")).toObject();
        for (const QJsonValue open : opens) {
            const QJsonValue pid = open.toObject().value(QLatin1String("server_id")).toObject().value(QLatin1String("pid"));
            // Takes the number as text or as a JSON number; a missing one becomes 0 and is dropped
            // below.
            const qint64 number = pid.isString() ? pid.toString().toLongLong() : pid.toInteger();
            if (number > 0)
                files.append({path, pid_t(number)});
        }
    }
    return files;
}

void CloseNetworkFiles(const QString& folder)
{
    const QString smbstatus = QStandardPaths::findExecutable(QStringLiteral("smbstatus"));
    const QString prefix = FolderPrefix(folder);
    if (smbstatus.isEmpty() || prefix.isEmpty())
        return;
    // A set, because one smbd can hold several files and is to be ended once.
    QSet<pid_t> servers;
    for (const TNetworkOpenFile& file : ParseSambaOpenFiles(SambaReport(smbstatus)))
        if (CanonicalOrAsIs(file.Path).startsWith(prefix))
            servers.insert(file.ServerPid);
    for (const pid_t pid : servers)
        if (IsSmbd(pid))
            EndProcess(pid);
}
