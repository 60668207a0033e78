#pragma once

#include <QFile>
#include <QString>

// Opens a file that someone else put there (an incoming archive, the settings
// file, a file to send) for reading, refusing anything that is not a regular
// file. The file is opened without blocking first, so a FIFO or a device in
// its place cannot hang the caller in open(); once it is known to be a
// regular file it is read normally. False with the Russian reason in error
// and errno set (EINVAL for a file that is not regular). extraMode is added
// to QIODevice::ReadOnly (QIODevice::Unbuffered, for instance).
bool OpenRegularFile(QFile& file, const QString& path, QString& error,
                     QIODevice::OpenMode extraMode = QIODevice::NotOpen);

