/*
 * Tests three candidate folders in order of preference, so the order of the list is the rule
 * itself; index 1 doubles as the fallback.
 */
#include "help/HelpFolder.h"

#include "platform/ProgramFolder.h"

#include <QFileInfo>
#include <QStringList>

QString HelpFolder()
{
    const QStringList candidates = {
        ProgramPath(QStringLiteral("Help")),
        QStringLiteral(QUORVANDEL_INSTALLED_HELP_DIR),
        QStringLiteral(QUORVANDEL_SOURCE_HELP_DIR),
    };
    for (const QString& folder : candidates)
        if (QFileInfo(folder).isDir())
            return folder;
    return candidates[1];
}
