/*
 * Replaces line breaks in a text with visible two-character escapes.
 */
#include "core/engine/history/OutsideText.h"

QString OneLine(const QString& outside)
{
    QString shown = outside;
    shown.replace(u'\r', QStringLiteral("\\r"));
    shown.replace(u'\n', QStringLiteral("\\n"));
    return shown;
}
