#include "core/engine/configurator/ConfiguratorProcesses.h"

#include "core/engine/wine/WindowsPaths.h"
#include "core/engine/wine/WineSetup.h"
#include "core/storage/ProgramSettings.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

namespace {

// How the switches name paths: Linux ones as they are, Windows ones through
// the prefix's drives.
class TPathReader {
public:
    explicit TPathReader(const TProgramSettings& settings)
    {
        if (IsWindowsProgram(settings.PathTo1C()))
            drives_.emplace(WineSetupFor(settings).Prefix);
    }

    // The canonical Linux path the value of a switch names, through its
    // folder: the file itself may be gone (the program empties "TempFiles"
    // at start). Empty for none.
    QString Canonical(const QString& value) const
    {
        QString path = value.trimmed();
        if (path.size() >= 2 && path[1] == u':' && drives_)
            path = drives_->ToLinux(path);
        if (!path.startsWith(u'/'))
            return {};
        const QFileInfo info(QDir::cleanPath(path));
        if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
            return canonical;
        const QString folder = info.absoluteDir().canonicalPath();
        return folder.isEmpty() ? QString() : folder + u'/' + info.fileName();
    }

private:
    std::optional<TDriveMap> drives_;
};

// The value of the first argument that starts with the switch (letter case
// ignored); none when there is no such argument.
std::optional<QString> SwitchValue(const QStringList& arguments, QLatin1String name)
{
    for (const QString& argument : arguments)
        if (argument.startsWith(name, Qt::CaseInsensitive))
            return argument.mid(name.size());
    return std::nullopt;
}

bool NamesFolder(const TPathReader& reader, const TProcessEntry& process, const QString& canonicalFolder)
{
    const std::optional<QString> folder = SwitchValue(process.Arguments, QLatin1String("/D"));
    return folder && reader.Canonical(*folder) == canonicalFolder;
}

bool UsesOurParameterFile(const TPathReader& reader, const TProcessEntry& process)
{
    const std::optional<QString> file = SwitchValue(process.Arguments, QLatin1String("/@"));
    if (!file)
        return false;
    const QString tempFiles = QFileInfo(ProgramPath(QStringLiteral("TempFiles"))).canonicalFilePath();
    const QString canonical = reader.Canonical(*file);
    return !tempFiles.isEmpty() && canonical.startsWith(tempFiles + u'/');
}

} // namespace

QList<TProcessEntry> ProcessesOfInfobase(const TProgramSettings& settings, const QString& folder)
{
    const QString canonicalFolder = folder.trimmed().isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalFolder == QLatin1String("/"))
        return {};
    const TPathReader reader(settings);
    QList<TProcessEntry> found;
    for (const TProcessEntry& process : ListProcesses())
        if (!IsWineServer(process) && NamesFolder(reader, process, canonicalFolder))
            found << process;
    return found;
}

bool IsOurBatchRun(const TProgramSettings& settings, const TProcessEntry& process)
{
    return UsesOurParameterFile(TPathReader(settings), process);
}

QList<TProcessEntry> OurConfiguratorsOf(const TProgramSettings& settings, const QString& folder)
{
    QList<TProcessEntry> ours;
    for (const TProcessEntry& process : ProcessesOfInfobase(settings, folder))
        if (IsOurBatchRun(settings, process))
            ours << process;
    return ours;
}
