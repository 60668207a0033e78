#include "platform/NetworkFiles.h"

#include "platform/OpenFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QMap>
#include <QStandardPaths>

namespace {

// smbstatus reads a few small databases; anything slower is stuck.
constexpr int ReportTimeoutMs = 15000;

struct TSambaReport {
    QByteArray Json;
    QString Problem;
};

TSambaReport SambaReport(const QString& smbstatus)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(smbstatus, {QStringLiteral("-L"), QStringLiteral("--json")});
    if (!process.waitForStarted())
        return {{}, QStringLiteral("\"%1\" не запускается").arg(smbstatus)};
    if (!process.waitForFinished(ReportTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {{}, QStringLiteral("\"%1\" не ответил за %2 с").arg(smbstatus).arg(ReportTimeoutMs / 1000)};
    }
    const QByteArray json = process.readAllStandardOutput();
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().replace(u'\n', u' ');
    // smbstatus ends with 0 also when it could read nothing: then its report
    // lacks the open files and its standard error says why.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !QJsonDocument::fromJson(json).object().contains(QLatin1String("open_files")))
        return {json, errors.isEmpty() ? QStringLiteral("\"%1\" не сообщил об открытых файлах").arg(smbstatus)
                                       : errors};
    return {json, {}};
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

TNetworkFilesResult CloseNetworkFiles(const QString& folder)
{
    TNetworkFilesResult result;
    const QString smbstatus = QStandardPaths::findExecutable(QStringLiteral("smbstatus"));
    const QString prefix = FolderPrefix(folder);
    if (smbstatus.isEmpty() || prefix.isEmpty())
        return result;
    const TSambaReport report = SambaReport(smbstatus);
    result.Problem = report.Problem;
    QMap<pid_t, QStringList> servers;
    for (const TNetworkOpenFile& file : ParseSambaOpenFiles(report.Json)) {
        const QString path = CanonicalOrAsIs(file.Path);
        if (path.startsWith(prefix) && !servers[file.ServerPid].contains(path))
            servers[file.ServerPid] << path;
    }
    for (auto server = servers.begin(); server != servers.end(); ++server) {
        if (!IsSmbd(server.key()))
            continue;
        result.Servers.append({server.key(), server.value(), EndProcess(server.key())});
    }
    return result;
}
