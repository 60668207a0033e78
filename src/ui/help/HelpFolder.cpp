#include "ui/help/HelpFolder.h"

#include "platform/ProgramFolder.h"

#include <QFileInfo>
#include <QStringList>

QString HelpFolderOf(const QString& programFolder)
{
    QStringList candidates = {programFolder + QStringLiteral("/Help"), QStringLiteral(QUORVANDEL_INSTALLED_HELP_DIR)};
#ifdef QUORVANDEL_SOURCE_HELP_DIR
    candidates << QStringLiteral(QUORVANDEL_SOURCE_HELP_DIR);
#endif
    for (const QString& folder : candidates)
        if (QFileInfo(folder).isDir())
            return folder;
    return candidates[1];
}

QString HelpFolder()
{
    return HelpFolderOf(ProgramFolder());
}
