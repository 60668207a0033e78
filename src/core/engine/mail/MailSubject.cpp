/*
 * Compares letter subjects with codes and builds the 1C subject of an outgoing archive. For the
 * latter the archive is opened with its password, one entry is unpacked into memory, and its
 * decoded text is cut at commas into the fields that make up the subject.
 */
#include "core/engine/mail/MailSubject.h"

#include "core/engine/zip/ZipArchive.h"
#include "platform/CodePage.h"

#include <QStringList>

namespace {

// The part of x between its first and its second double quote (to the end
// when there is no second one).
QString Quoted(const QString& x)
{
    const qsizetype first = x.indexOf(u'"');
    if (first < 0)
        return {};
    const qsizetype second = x.indexOf(u'"', first + 1);
    // For "12" in quotes the marks are at 0 and 3, so two characters are taken from position 1.
    return second < 0 ? x.mid(first + 1) : x.mid(first + 1, second - first - 1);
}

} // namespace

bool SubjectMatchesCode(const QString& subject, const QString& code, const QString& recHeader, bool severalCodes)
{
    const QString text = subject.trimmed().toLower();
    if (!severalCodes) {
        const QString header = recHeader.trimmed().toLower();
        // Every text contains the empty string, so without the first test an empty header would
        // match each letter.
        return !header.isEmpty() && text.contains(header);
    }
    const QString name = code.trimmed().toLower();
    return text.contains(name + QStringLiteral("1.zip")) || text.contains(u'|' + name);
}

QString OneCFormatSubject(const QString& zipPath, const QString& zipPassword, const QByteArray& codePage)
{
    TZipArchive archive;
    if (!archive.Open(zipPath, TZipArchive::TMode::Read, ZipPasswordBytes(zipPassword, codePage)))
        return {};
    const std::optional<TZipEntry> entry = archive.Find(QStringLiteral("1Cv77Dld.id"));
    QByteArray bytes;
    if (!entry || !archive.ExtractToMemory(*entry, bytes))
        return {};
    return OneCFormatSubjectOfId(bytes, codePage);
}

QString OneCFormatSubjectOfId(const QByteArray& idFile, const QByteArray& codePage)
{
    const QStringList fields = DecodeText(idFile, codePage).split(u',');
    // Fields count from 0 and a missing one reads as empty, so a short file still yields a
    // subject. The fields a,b,C1,d,e,"X",f,"Y" end it with C1 X Y.
    const auto field = [&](int i) { return i < fields.size() ? fields[i].trimmed() : QString(); };
    return QStringLiteral("1CV7 data transfer file. ") + field(2) + u' ' + Quoted(field(5)) + u' ' + Quoted(field(7));
}
