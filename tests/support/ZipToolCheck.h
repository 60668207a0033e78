#pragma once

#include "platform/CodePage.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace testsupport {

// Tests an archive with Info-ZIP ("unzip -t") or 7-Zip ("7z t") and the
// password as a Windows peer types it: the bytes of its CP1251 form, which a
// shell hands over unchanged. Gives the tool's exit code, -1 when it did not run.
inline int TestArchiveWithTool(const QString& tool, const QString& archive, const QString& password)
{
    QByteArray escaped;
    for (const char byte : EncodeText(password, "CP1251"))
        escaped += "\\0" + QByteArray::number(uchar(byte), 8);
    const QString script = tool == u"7z" ? QStringLiteral("exec 7z t -p\"$(printf '%b' \"$1\")\" \"$2\"")
                                         : QStringLiteral("exec unzip -t -P \"$(printf '%b' \"$1\")\" \"$2\"");
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("/bin/sh"), {"-c", script, "sh", QString::fromLatin1(escaped), archive});
    if (!shell.waitForFinished(30000))
        return -1;
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

} // namespace testsupport
