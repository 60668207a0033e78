/*
 * Runs shell commands with a password kept as raw bytes, and finds zip records by searching for
 * their signatures, then reads or overwrites little-endian fields at fixed offsets from them.
 */
#include "ZipTestTools.h"

#include "TestSupport.h"

#include <QDir>

namespace ziptest {

namespace {

quint16 Word(const QByteArray& b, qsizetype at)
{
    // Without the quint8 casts a byte such as 0xFF could be sign-extended and overwrite the high
    // half.
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

void PutDoubleWord(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

} // namespace

testsupport::TToolRun RunWithPassword(const QString& command, const QByteArray& password, const QString& workDir)
{
    testsupport::WriteFile(QDir(workDir).filePath(".pw"), password);
    return testsupport::RunTool("/bin/sh", {"-c", "PW=\"$(cat .pw)\"; " + command}, workDir);
}

QList<TCentralName> CentralNames(const QByteArray& zip)
{
    QList<TCentralName> names;
    qsizetype at = 0;
    // The fixed part of a central header takes 46 bytes, so this check keeps both Word reads
    // inside the array.
    while ((at = zip.indexOf("PK\x01\x02", at)) >= 0 && at + 46 <= zip.size()) {
        const quint16 length = Word(zip, at + 28);
        names << TCentralName{zip.mid(at + 46, length), Word(zip, at + 8)};
        at += 46 + length;
    }
    return names;
}

void PatchUncompressedSize(QByteArray& zip, int entry, quint32 size)
{
    qsizetype local = -1;
    qsizetype central = -1;
    for (int i = 0; i <= entry; ++i) {
        // Starting at -1 makes the first search begin at 0. The entry number counts from zero and
        // must exist in the archive.
        local = zip.indexOf("PK\x03\x04", local + 1);
        central = zip.indexOf("PK\x01\x02", central + 1);
    }
    PutDoubleWord(zip, local + 22, size);
    PutDoubleWord(zip, central + 24, size);
}

} // namespace ziptest
