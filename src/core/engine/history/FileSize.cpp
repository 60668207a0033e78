/*
 * Turns a file's size into Russian text for log lines, with two different limits for switching
 * from bytes to kilobytes.
 */
#include "core/engine/history/FileSize.h"

#include <QFileInfo>

namespace {

constexpr qint64 LargestInBytes = 5000;

QString Kilobytes(qint64 bytes)
{
    // Integer division drops the remainder: 2047 bytes give "1 КБайт".
    return QString::number(bytes / 1024) + QStringLiteral(" КБайт");
}

QString Bytes(qint64 bytes)
{
    return QString::number(bytes) + QStringLiteral(" Байт");
}

} // namespace

QString FileSizeText(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    // "0 КБайт" would hide a file that is not empty.
    return file.size() < 1024 ? Bytes(file.size()) : Kilobytes(file.size());
}

QString FormatFileSize(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    // The limit is inclusive: 5000 stays in bytes, 5001 becomes "4 КБайт".
    if (file.size() <= LargestInBytes)
        return Bytes(file.size());
    return Kilobytes(file.size());
}
