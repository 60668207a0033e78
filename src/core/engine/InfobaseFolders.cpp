/*
 * Lists the registered infobase folders and tells the storage format of one by the dictionary file
 * in it. The format is looked up on disk at each call, with "1Cv7.DD" winning when both files
 * exist.
 */
#include "engine/InfobaseFolders.h"

#include "engine/Configurator.h"
#include "platform/OneCRegistry.h"
#include "storage/OptionList.h"

#include <QFileInfo>

QStringList KnownInfobaseFolders(const TOneCRegistry& registry)
{
    QStringList folders;
    // Without a "/" the index is -1; it is raised to 0 because left(-1) would give the whole path.
    for (const QString& path : registry.ValueNames(OneCRegistryRoot + QStringLiteral("Titles")))
        folders << path.left(qMax<qsizetype>(path.lastIndexOf(u'/'), 0));
    folders.sort();
    return folders;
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
