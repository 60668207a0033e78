/*
 * Converts entry names between the bytes an archive stores and the text the program shows, and
 * maps a stored name to a path for extraction. Encoding and decoding both take plain ASCII first,
 * so such names depend on neither flag nor code page. The path functions turn every "/" into "\"
 * before they look for folders, which lets them search for one separator.
 */
#include "core/engine/zip/ZipEntryName.h"

#include "platform/CodePage.h"
#include "platform/DurableFile.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace {

bool IsAscii(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool IsAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool IsValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result is converted to QString, so the unused variable is needed:
    // without it hasError() would report on nothing.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

TEncodedEntryName EncodeEntryName(const QString& name, const QByteArray& legacyCodePage)
{
    if (IsAscii(name))
        return {name.toLatin1(), false};
    const QByteArray legacy = EncodeText(name, legacyCodePage);
    // A character with no place in the code page comes back changed, so comparing the round trip
    // finds it and the name goes to UTF-8.
    if (DecodeText(legacy, legacyCodePage) == name)
        return {legacy, false};
    return {name.toUtf8(), true};
}

QString DecodeEntryName(const QByteArray& raw, bool utf8Flag, const QByteArray& legacyCodePage)
{
    if (IsAscii(raw))
        return QString::fromLatin1(raw);
    if (utf8Flag || IsValidUtf8(raw))
        return QString::fromUtf8(raw);
    // Byte 8F, "П" in CP866, cannot begin a UTF-8 sequence, so an unflagged name starting with it
    // is decoded here.
    return DecodeText(raw, legacyCodePage);
}

QString NormalizeEntryName(const QString& name)
{
    QString result = name;
    result.replace(u'/', u'\\');
    return result;
}

QString EntryPathPart(const QString& name)
{
    const QString normal = NormalizeEntryName(name);
    // Without a "\" lastIndexOf gives -1, so left(0) is empty; in "Inj\docs\a.txt" it gives 8, and
    // left(9) keeps the trailing "\".
    return normal.left(normal.lastIndexOf(u'\\') + 1);
}

QString EntryFileName(const QString& name)
{
    const QString normal = NormalizeEntryName(name);
    return normal.mid(normal.lastIndexOf(u'\\') + 1);
}

QString SafeExtractPath(const QString& targetFolder, const QString& storedName)
{
    const QString normal = NormalizeEntryName(storedName);
    if (normal.isEmpty() || normal.startsWith(u'\\') || normal.contains(u':') || HasControlCharacter(normal))
        return {};
    QStringList parts;
    // Skipping empty parts drops doubled and trailing separators, so a folder entry "Inj\docs\"
    // ends in "Inj/docs".
    for (const QString& part : normal.split(u'\\', Qt::SkipEmptyParts)) {
        // Refused even where the result would stay inside, as in "a\..\b".
        if (part == u"..")
            return {};
        if (part != u".")
            parts << part;
    }
    if (parts.isEmpty())
        return {};
    // cleanPath drops a trailing "/" except on a root such as "/", hence the test before one is
    // added.
    QString folder = QDir::cleanPath(targetFolder);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + parts.join(u'/');
}

QString UnsafeNameReason(const QString& targetFolder, const QString& storedName)
{
    const QString normal = NormalizeEntryName(storedName);
    if (HasControlCharacter(normal))
        return QStringLiteral("оно содержит управляющие символы");
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    static const QRegularExpression forbidden(QStringLiteral("[*?\"<>|]"));
    // "a:b" counts as a stray colon, while "C:x" names a drive and falls through to the last
    // reason.
    const bool strayColon = normal.contains(u':') && !drive.match(normal).hasMatch();
    if (strayColon || normal.contains(forbidden))
        return QStringLiteral("оно содержит символы, недопустимые в имени файла Windows (: * ? \" < > |)");
    return QStringLiteral("путь ведёт за пределы папки \"%1\"").arg(targetFolder);
}
