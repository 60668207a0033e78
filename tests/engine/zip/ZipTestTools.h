#pragma once

#include "ToolRun.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Helpers shared by the zip tests: running the peer tools and looking at the
// raw bytes of an archive.
namespace ziptest {

// Runs "unzip" or "7z" with a password given as raw bytes: the bytes go
// through a file and the shell, because a command line of QProcess is text.
// In command, "$PW" stands for the password.
testsupport::TToolRun RunWithPassword(const QString& command, const QByteArray& password, const QString& workDir);

struct TCentralName {
    QByteArray raw;
    quint16 flags = 0;
};
// Names and flag words of the central directory, in order.
QList<TCentralName> CentralNames(const QByteArray& zipBytes);

// Offsets of the size fields of the n-th entry, for building broken archives.
void PatchUncompressedSize(QByteArray& zipBytes, int entry, quint32 size);

} // namespace ziptest
