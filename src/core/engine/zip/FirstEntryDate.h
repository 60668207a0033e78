#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Readers of the local file headers from the start of a zip file, without the
// central directory: they work on archives that are still arriving or whose end
// is damaged. Short, missing or foreign files give "nothing", never an error.

// The last-modification date and time of the first entry; an invalid
// QDateTime when the file does not exist, does not start with a local header
// or carries no valid date.
QDateTime ReadFirstEntryDate(const QString& zipPath);

// Entry names (Windows form, see ZipEntryName.h) in the order of their local
// headers. The walk stops at the first header whose sizes it cannot know
// (data written with a trailing data descriptor) or that runs past the end.
QStringList ReadLocalEntryNames(const QString& zipPath);
