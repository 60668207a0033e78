/*
 * Reads the settings file of an infobase folder into one TSimSettings value, filling in defaults
 * for absent keys. Load takes the peer codes from a single list and then looks up a group for each
 * code, turning its paths into absolute ones. Peer later finds an entry by its code.
 */
#include "SimSettings.h"

#include <QDir>
#include <QSettings>

namespace {

// An absolute path is only cleaned; with folder /ib, PC/0A1.zip becomes /ib/PC/0A1.zip.
QString Resolve(const QString& folder, const QString& path)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

// QSettings reads an unquoted "a, b" as a list; hand-written files have those.
QString Text(const QSettings& ini, const QString& key, const QString& fallback = {})
{
    const QVariant value = ini.value(key, fallback);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

} // namespace

QStringList SplitCodes(const QString& text)
{
    QStringList codes;
    for (const QString& piece : text.split(u','))
        if (!piece.trimmed().isEmpty())
            codes << piece.trimmed();
    return codes;
}

TSimSettings TSimSettings::Load(const QString& folder)
{
    TSimSettings s;
    s.folder = folder;
    QSettings ini(QDir(folder).filePath(SimSettingsFileName), QSettings::IniFormat);
    s.code = Text(ini, "Infobase/Code").trimmed();
    s.zipPassword = Text(ini, "Infobase/ZipPassword");
    const QString codePage = Text(ini, "Infobase/CodePage").trimmed();
    // A missing or blank value keeps the CP1251 set in the struct.
    if (!codePage.isEmpty())
        s.codePage = codePage.toLatin1();
    const QString codes = Text(ini, "Peers/Codes");
    for (const QString& code : SplitCodes(codes)) {
        TSimPeer peer;
        peer.code = code;
        const QString group = QStringLiteral("Peer_") + code + u'/';
        peer.readFile = Resolve(folder, Text(ini, group + "ReadFile", QStringLiteral("PC/") + code + QStringLiteral("1.zip")));
        peer.writeFile = Resolve(folder, Text(ini, group + "WriteFile", QStringLiteral("CP/") + code + QStringLiteral("0.zip")));
        s.peers << peer;
    }
    const QString exitCode = Text(ini, "Simulate/ExitCode").trimmed();
    // The separate flag tells a requested exit code of 0 from no request at all. Text that is not
    // a number gives 0.
    s.forceExitCode = !exitCode.isEmpty();
    s.exitCode = exitCode.toInt();
    s.noLog = ini.value("Simulate/NoLog", false).toBool();
    s.hang = ini.value("Simulate/Hang", false).toBool();
    s.workSeconds = ini.value("Simulate/WorkSeconds", 0).toInt();
    s.mdEntry = ini.value("Simulate/MdEntry", false).toBool();
    s.uploadError = Text(ini, "Simulate/UploadError");
    s.downloadError = Text(ini, "Simulate/DownloadError");
    s.unloadError = Text(ini, "Simulate/UnloadError");
    return s;
}

// The pointer leads into the peers list, so it is valid only while these settings live and the
// list is unchanged. Of codes that differ only in case, the first wins.
const TSimPeer* TSimSettings::Peer(const QString& code) const
{
    for (const TSimPeer& peer : peers)
        if (peer.code.compare(code, Qt::CaseInsensitive) == 0)
            return &peer;
    return nullptr;
}
