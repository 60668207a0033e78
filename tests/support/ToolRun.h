#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

struct TToolRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs a peer tool (zip, unzip, 7z, a shell) to its end, standard output and
// error together; exitCode stays -1 when it did not start or crashed.
TToolRun RunTool(const QString& program, const QStringList& args, const QString& workDir = {});

} // namespace testsupport
