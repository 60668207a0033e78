/*
 * Reads an INI file into sections of lines, answers lookups and writes it back as UTF-8. Each line
 * keeps its original text beside the parsed key and value, so comments, blank lines and unknown
 * text survive a load and save. Lookups ignore case, and the first occurrence of a key wins, also
 * across repeated sections of one name. Each section indexes its keys by line number, so an edit
 * that moves lines must keep that index right. Changes stay in memory until Save.
 */
#include "core/storage/IniFile.h"

#include "platform/CodePage.h"
#include "platform/DurableFile.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

namespace {

// A settings file holds some sixty short lines; anything far larger is not
// one, and reading it whole would cost memory without bound.
constexpr qint64 MaxFileSize = 2 << 20;
// Limits lines apart from bytes, because each line becomes an object with several strings: 2 MiB
// of bare line breaks would pass the size limit with over two million lines.
constexpr qsizetype MaxLines = 100000;

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Windows reads a value trimmed and without one pair of enclosing quotes.
QString UnquotedValue(const QString& raw)
{
    // Only a matching pair goes, and only one: "abc" in quotes gives abc, while a lone quote or a
    // value opened with " and closed with ' stays as it is.
    const QString value = raw.trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// The text to write so that UnquotedValue gives the value back. A line break
// would end the line and let the rest of the value pose as keys of its own,
// so it becomes a space.
QString WrittenValue(QString value)
{
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    if (value.isEmpty())
        return value;
    // Without added quotes, reading would trim outer spaces or strip quotes that belong to the
    // value. A value already in quotes gets a second pair, of which UnquotedValue removes just the
    // outer one.
    const bool padded = value.front().isSpace() || value.back().isSpace();
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
                        && value.back() == value.front();
    return padded || quoted ? u'"' + value + u'"' : value;
}

// UTF-8 when the bytes are valid UTF-8; else the code page the file itself
// names (its key names are ASCII, so a Latin-1 reading finds them).
QString DecodeFile(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Stateless, so a sequence cut off at the end of the bytes counts as an error instead of
    // waiting for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    TIniFile latin;
    latin.Parse(QString::fromLatin1(bytes));
    QByteArray codePage = latin.Value(QStringLiteral("Main"), QStringLiteral("CodePage")).toLatin1();
    // A missing or unknown name falls back to CP1251, so decoding does not fail for want of a code
    // page.
    if (codePage.isEmpty() || !IsKnownCodePage(codePage))
        codePage = "CP1251";
    return DecodeText(bytes, codePage);
}

} // namespace

TIniFile::TLoad TIniFile::Load(const QString& path, QString* error)
{
    // Cleared before any check, so after Missing or Unreadable the object is empty and lookups
    // give their defaults.
    sections_.clear();
    // exists() follows links and is false for a link whose target is gone. Such a path is not
    // reported as Missing but goes on to the open below.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return TLoad::Missing;
    QFile file;
    QString reason;
    if (!OpenRegularFile(file, path, reason)) {
        if (error)
            *error = reason;
        return TLoad::Unreadable;
    }
    if (file.size() > MaxFileSize) {
        if (error)
            *error = QStringLiteral("файл \"%1\" больше %2 байт").arg(path).arg(MaxFileSize);
        return TLoad::Unreadable;
    }
    // Read in bounded pieces: the size can change after it was taken.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    // The one byte asked for beyond the limit tells a file that is too long from one exactly at
    // the limit.
    if (file.error() != QFileDevice::NoError || bytes.size() > MaxFileSize) {
        if (error)
            *error = bytes.size() > MaxFileSize ? QStringLiteral("файл \"%1\" больше %2 байт").arg(path).arg(MaxFileSize)
                                                : QStringLiteral("файл \"%1\" не читается: %2").arg(path, file.errorString());
        return TLoad::Unreadable;
    }
    if (bytes.count('\n') > MaxLines) {
        if (error)
            *error = QStringLiteral("в файле \"%1\" больше %2 строк").arg(path).arg(MaxLines);
        return TLoad::Unreadable;
    }
    Parse(DecodeFile(bytes));
    return TLoad::Read;
}

void TIniFile::Parse(const QString& text)
{
    sections_.clear();
    // Section 0 has no name and holds the lines before the first header. Lookups skip it, but it
    // is written back.
    sections_.append(TSection{});
    QStringList lines = text.split(u'\n');
    // Text that ends in a line break splits into one empty piece too many; kept, it would add a
    // blank line at every save.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            const qsizetype end = trimmed.indexOf(u']');
            // Text after the bracket is ignored for the name but stays in the header line. Without
            // a closing bracket the rest of the line is the name: "[Main" gives Main.
            const QString name = trimmed.mid(1, end < 0 ? -1 : end - 1).trimmed();
            sections_.append(TSection{true, name, line, {}, {}});
            continue;
        }
        TLine entry{line, {}, {}};
        // Splits at the first "=", so a=b=c gives key a and value b=c. Comments and lines without
        // "=" keep an empty key, which hides them from lookups.
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && !trimmed.startsWith(u';')) {
            entry.Key = line.left(eq).trimmed();
            entry.Value = UnquotedValue(line.mid(eq + 1));
        }
        TSection& section = sections_.back();
        if (!entry.Key.isEmpty()) {
            const QString folded = entry.Key.toCaseFolded();
            // A repeated key does not replace the index entry, so its first line stays the one
            // that is read and changed.
            if (!section.FirstLine.contains(folded))
                section.FirstLine.insert(folded, section.Lines.size());
        }
        section.Lines.append(entry);
    }
}

// Goes on to later sections of the same name when an earlier one lacks the key. Gives positions,
// not pointers, so the const lookups and SetValue can share it.
std::optional<TIniFile::TPlace> TIniFile::Locate(const QString& section, const QString& key) const
{
    const QString folded = key.toCaseFolded();
    for (qsizetype i = 0; i < sections_.size(); ++i) {
        const TSection& s = sections_[i];
        if (!s.Named || !SameName(s.Name, section))
            continue;
        const auto at = s.FirstLine.constFind(folded);
        if (at != s.FirstLine.cend())
            return TPlace{i, *at};
    }
    return std::nullopt;
}

// The pointer leads into sections_ and holds only until the next load or change.
const TIniFile::TLine* TIniFile::Find(const QString& section, const QString& key) const
{
    const std::optional<TPlace> place = Locate(section, key);
    return place ? &sections_[place->Section].Lines[place->Line] : nullptr;
}

// The default stands in for a missing key only; a key with an empty value gives the empty text.
QString TIniFile::Value(const QString& section, const QString& key, const QString& def) const
{
    const TLine* line = Find(section, key);
    return line ? line->Value : def;
}

bool TIniFile::Contains(const QString& section, const QString& key) const
{
    return Find(section, key) != nullptr;
}

QList<QPair<QString, QString>> TIniFile::Entries(const QString& section) const
{
    QList<QPair<QString, QString>> entries;
    // Applies the rule of Locate, first occurrence wins, so each listed value is the one Value
    // would give.
    QSet<QString> seen;
    for (const TSection& s : sections_) {
        if (!s.Named || !SameName(s.Name, section))
            continue;
        for (const TLine& line : s.Lines) {
            if (line.Key.isEmpty())
                continue;
            const QString folded = line.Key.toCaseFolded();
            if (seen.contains(folded))
                continue;
            seen.insert(folded);
            entries.append({line.Key, line.Value});
        }
    }
    return entries;
}

QStringList TIniFile::Keys(const QString& section) const
{
    QStringList keys;
    for (const auto& entry : Entries(section))
        keys.append(entry.first);
    return keys;
}

void TIniFile::SetValue(const QString& section, const QString& key, const QString& value)
{
    const QString written = WrittenValue(value);
    if (const std::optional<TPlace> place = Locate(section, key)) {
        TLine& line = sections_[place->Section].Lines[place->Line];
        // Keeps the key as the file spells it, but spaces around "=" are not kept.
        line.Text = line.Key + u'=' + written;
        // Derived from the written text, so a lookup now gives what a reload would, with line
        // breaks already turned into spaces.
        line.Value = UnquotedValue(written);
        return;
    }
    TLine entry{key + u'=' + written, key, UnquotedValue(written)};
    for (TSection& s : sections_) {
        if (!s.Named || !SameName(s.Name, section))
            continue;
        // After the last non-blank line, so the blank line that parts it from
        // the next section stays in place; only blank lines, which hold no
        // keys, move down, so the key index stays right.
        qsizetype at = s.Lines.size();
        while (at > 0 && s.Lines[at - 1].Text.trimmed().isEmpty())
            --at;
        s.Lines.insert(at, entry);
        s.FirstLine.insert(key.toCaseFolded(), at);
        return;
    }
    // An object that has loaded nothing has no sections; the unnamed one is added first, as Parse
    // would do.
    if (sections_.isEmpty())
        sections_.append(TSection{});
    QList<TLine>& previous = sections_.back().Lines;
    const bool fileEmpty = sections_.size() == 1 && previous.isEmpty();
    // Parts the new section from the text before it by one blank line, unless one is there already
    // or the file is empty.
    if (!fileEmpty && (previous.isEmpty() || !previous.back().Text.trimmed().isEmpty()))
        previous.append(TLine{});
    // The new entry is the section's first line, hence index 0.
    sections_.append(TSection{true, section, u'[' + section + u']', {entry}, {{key.toCaseFolded(), 0}}});
}

// Writes UTF-8 without a byte order mark and with plain line feeds, even if the file was read in
// another code page; DecodeFile tries UTF-8 first, so it reads back.
QByteArray TIniFile::ToUtf8() const
{
    QString text;
    for (const TSection& s : sections_) {
        if (s.Named)
            text += s.Header + u'\n';
        for (const TLine& line : s.Lines)
            text += line.Text + u'\n';
    }
    return text.toUtf8();
}

bool TIniFile::Save(const QString& path, QString* error) const
{
    TDurableFile file(path);
    // The chain stops at the first step that fails, so Commit is not reached after a failed write.
    if (!file.Open() || !file.Write(ToUtf8()) || !file.Commit()) {
        if (error)
            *error = file.Error();
        return false;
    }
    return true;
}
