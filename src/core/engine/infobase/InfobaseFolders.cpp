#include "core/engine/infobase/InfobaseFolders.h"

#include "core/engine/configurator/Configurator.h"
#include "core/engine/wine/WineRegistry.h"
#include "core/storage/OptionList.h"
#include "core/storage/ProgramSettings.h"
#include "platform/OneCRegistry.h"

#include <QFileInfo>

QStringList KnownInfobaseFolders(const TOneCRegistry& registry)
{
    QStringList folders;
    for (const QString& path : registry.ValueNames(OneCRegistryRoot + QStringLiteral("Titles")))
        folders << path.left(qMax<qsizetype>(path.lastIndexOf(u'/'), 0));
    folders.sort();
    return folders;
}

TKnownInfobasesSource KnownInfobasesSourceFor(const TProgramSettings& settings)
{
    TKnownInfobasesSource source;
    if (IsWindowsProgram(settings.PathTo1C()))
        source.Wine = WineSetupFor(settings);
    return source;
}

QStringList KnownInfobaseFolders(const TKnownInfobasesSource& source)
{
    if (source.Wine)
        return WineInfobaseFolders(*source.Wine);
    return KnownInfobaseFolders(TOneCRegistry::ForProgram());
}

QString DetectInfobaseFormat(const QString& folder)
{
    const QString base = StripTrailingBackslash(folder);
    if (base.isEmpty())
        return QStringLiteral("??");
    if (QFileInfo(base + QStringLiteral("/1Cv7.DD")).isFile())
        return QStringLiteral("DBF");
    if (QFileInfo(base + QStringLiteral("/1Cv7.DDS")).isFile())
        return QStringLiteral("SQL");
    return QStringLiteral("??");
}
