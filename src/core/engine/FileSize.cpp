/*
 * Turns the size of a file into text for the history. Kilobytes are 1024 bytes and are cut, not
 * rounded: 5000 bytes read "5000 Байт", 5001 read "4 КБайт". A folder gives an empty text too.
 */
#include "engine/FileSize.h"

#include <QFileInfo>

namespace {

constexpr qint64 LargestInBytes = 5000;

QString Kilobytes(qint64 bytes)
{
    return QString::number(bytes / 1024) + QStringLiteral(" КБайт");
}

} // namespace

QString FileSizeText(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() ? Kilobytes(file.size()) : QString();
}

QString FormatFileSize(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    if (file.size() <= LargestInBytes)
        return QString::number(file.size()) + QStringLiteral(" Байт");
    return Kilobytes(file.size());
}
