#pragma once

#include <QString>
#include <QtGlobal>

// Writes size bytes that do not compress (a transfer's payload, an archive
// to attach); false when the file cannot be written.
bool WriteRandomFile(const QString& path, qint64 size);
