/*
 * Builds archive paths: "/srv/base" with code "A" gives "/srv/base/PC/A1.zip" for incoming and
 * "/srv/base/CP/A0.zip" for outgoing files.
 */
#include "core/engine/infobase/CodeFiles.h"

#include "core/storage/OptionList.h"

QString IncomingCodeFile(const QString& infobaseFolder, const QString& code)
{
    return StripTrailingBackslash(infobaseFolder) + QStringLiteral("/PC/") + code + QStringLiteral("1.zip");
}

QString OutgoingCodeFile(const QString& infobaseFolder, const QString& code)
{
    return StripTrailingBackslash(infobaseFolder) + QStringLiteral("/CP/") + code + QStringLiteral("0.zip");
}
