/*
 * Keeps registry keys and values in a text file that is parsed whole for each call. A method that
 * reads or writes takes the lock, builds a TRegistryFile from the disk and asks it; the setters
 * change that copy in memory and call Save, which rewrites the whole file. Data travels in its
 * written form, quoted text or dword:, and is decoded only in StringValue and IntegerValue. The
 * lock is not recursive, so methods that take it must not call one another.
 */
#include "platform/OneCRegistry.h"

#include "platform/DurableFile.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const QString Hive = QStringLiteral("HKEY_CURRENT_USER\\");

// One lock for every store file: the callers are job threads of one process.
QMutex registryMutex;

// A line under a key: a value ("name"=data) or any other text, kept as read.
struct TRegistryLine {
    // False for text that did not parse as a value; Name and Data are then empty and Text alone
    // carries the line.
    bool IsValue = false;
    QString Name;
    QString Data;   // what follows "=": "\"text\"" or "dword:0000002a"
    QString Text;
};

struct TRegistryKey {
    QString Path;   // as between the brackets, hive included
    QList<TRegistryLine> Lines;
};

QString Escape(const QString& text)
{
    QString out = text;
    // Backslashes go first: in the other order, those added before quotes would be doubled too.
    // C:\A is stored as "C:\\A".
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'"', QStringLiteral("\\\""));
    return u'"' + out + u'"';
}

// Reads the quoted, escaped text that starts at `at`; moves `at` past it.
std::optional<QString> Unescape(const QString& text, qsizetype& at)
{
    if (at >= text.size() || text[at] != u'"')
        return std::nullopt;
    QString out;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size()) {
            out += text[++i];
        } else if (c == u'"') {
            at = i + 1;
            return out;
        } else {
            out += c;
        }
    }
    // No closing quote was found; at stays where it was.
    return std::nullopt;
}

TRegistryLine ParseLine(const QString& text)
{
    // Starts as plain text and becomes a value only once a quoted name and "=" are both found:
    // "Port"=dword:0000002a gives the name Port and the data dword:0000002a, while @="x" stays
    // text.
    TRegistryLine line{false, QString(), QString(), text};
    qsizetype at = 0;
    const std::optional<QString> name = Unescape(text, at);
    if (!name)
        return line;
    while (at < text.size() && text[at].isSpace())
        ++at;
    if (at >= text.size() || text[at] != u'=')
        return line;
    line.IsValue = true;
    line.Name = *name;
    line.Data = text.mid(at + 1).trimmed();
    return line;
}

class TRegistryFile {
public:
    explicit TRegistryFile(const QString& path) : path_(path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QString text = QString::fromUtf8(file.readAll());
        TRegistryKey* current = nullptr;
        for (QString rawLine : text.split(u'\n')) {
            if (rawLine.endsWith(u'\r'))
                rawLine.chop(1);
            const QString trimmed = rawLine.trimmed();
            if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
                keys_.append({trimmed.mid(1, trimmed.size() - 2), {}});
                // Points into keys_, so it holds only until the next append, and that is when it
                // is set anew.
                current = &keys_.last();
            } else if (current) {
                // Blank lines are dropped because Save puts one before each key.
                if (!trimmed.isEmpty())
                    current->Lines.append(ParseLine(trimmed));
            } else if (!trimmed.isEmpty() && trimmed != QLatin1String("REGEDIT4")) {
                // Text above the first key is kept apart; the header is left out since Save writes
                // its own.
                leading_.append(rawLine);
            }
        }
    }

    // The first match wins: a second section with the same path is written back by Save, but its
    // values are not read or changed.
    qsizetype IndexOf(const QString& key) const
    {
        const QString path = Hive + key;
        for (qsizetype i = 0; i < keys_.size(); ++i)
            if (keys_[i].Path.compare(path, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    const TRegistryKey* Find(const QString& key) const
    {
        const qsizetype i = IndexOf(key);
        return i < 0 ? nullptr : &keys_[i];
    }

    // A key exists when it was written or when a key below it was.
    bool Exists(const QString& key) const
    {
        if (Find(key))
            return true;
        // The backslash at the end keeps "Shop2" from counting as a key below "Shop".
        const QString prefix = Hive + key + u'\\';
        for (const TRegistryKey& k : keys_)
            if (k.Path.startsWith(prefix, Qt::CaseInsensitive))
                return true;
        return false;
    }

    // The reference points into keys_, so it must not be used after another key is appended.
    TRegistryKey& Ensure(const QString& key)
    {
        const qsizetype i = IndexOf(key);
        if (i >= 0)
            return keys_[i];
        keys_.append({Hive + key, {}});
        return keys_.last();
    }

    std::optional<QString> Data(const QString& key, const QString& name) const
    {
        const TRegistryKey* k = Find(key);
        if (!k)
            return std::nullopt;
        for (const TRegistryLine& line : k->Lines)
            if (line.IsValue && line.Name.compare(name, Qt::CaseInsensitive) == 0)
                return line.Data;
        return std::nullopt;
    }

    QStringList Names(const QString& key) const
    {
        QStringList names;
        if (const TRegistryKey* k = Find(key))
            for (const TRegistryLine& line : k->Lines)
                if (line.IsValue)
                    names << line.Name;
        return names;
    }

    void Set(const QString& key, const QString& name, const QString& data)
    {
        TRegistryKey& k = Ensure(key);
        const QString text = Escape(name) + u'=' + data;
        for (TRegistryLine& line : k.Lines) {
            if (line.IsValue && line.Name.compare(name, Qt::CaseInsensitive) == 0) {
                // Keeps the spelling of the name already in the file. Text is rebuilt together
                // with Data because Save writes only Text.
                line = {true, line.Name, data, Escape(line.Name) + u'=' + data};
                return;
            }
        }
        k.Lines.append({true, name, data, text});
    }

    void Save() const
    {
        QString text = QStringLiteral("REGEDIT4\r\n");
        for (const QString& line : leading_)
            text += line + QStringLiteral("\r\n");
        for (const TRegistryKey& k : keys_) {
            text += QStringLiteral("\r\n[") + k.Path + QStringLiteral("]\r\n");
            for (const TRegistryLine& line : k.Lines)
                text += line.Text + QStringLiteral("\r\n");
        }
        QDir().mkpath(QFileInfo(path_).absolutePath());
        // The mode is narrowed before the text is written, so the settings are not readable by
        // others in between; errno supplies the reason when the file object has none.
        TDurableFile file(path_);
        // The store holds the infobases' settings of this user alone.
        if (!file.Open() || ::fchmod(file.Device().handle(), 0600) != 0 || !file.Write(text.toUtf8()) || !file.Commit())
            throw TRegistryError(QStringLiteral("Ошибка! Не удалось записать файл реестра 1С \"%1\": %2")
                                     .arg(path_, file.Error().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : file.Error()));
    }

private:
    QString path_;
    QStringList leading_;
    QList<TRegistryKey> keys_;
};

} // namespace

TOneCRegistry::TOneCRegistry(const QString& filePath) : filePath_(filePath) {}

TOneCRegistry TOneCRegistry::ForProgram()
{
    return TOneCRegistry(ProgramPath(QStringLiteral("OneCRegistry.reg")));
}

bool TOneCRegistry::KeyExists(const QString& key) const
{
    QMutexLocker lock(&registryMutex);
    return TRegistryFile(filePath_).Exists(key);
}

void TOneCRegistry::CreateKey(const QString& key)
{
    QMutexLocker lock(&registryMutex);
    TRegistryFile file(filePath_);
    // Find and not Exists: a key known only through a key below it still gets a section of its
    // own.
    if (file.Find(key))
        return;
    file.Ensure(key);
    file.Save();
}

std::optional<QString> TOneCRegistry::StringValue(const QString& key, const QString& name) const
{
    QMutexLocker lock(&registryMutex);
    const std::optional<QString> data = TRegistryFile(filePath_).Data(key, name);
    if (!data)
        return std::nullopt;
    // Data that does not begin with a quote, such as a dword, gives nothing; text after the
    // closing quote is ignored.
    qsizetype at = 0;
    return Unescape(*data, at);
}

QStringList TOneCRegistry::ValueNames(const QString& key) const
{
    QMutexLocker lock(&registryMutex);
    return TRegistryFile(filePath_).Names(key);
}

std::optional<quint32> TOneCRegistry::IntegerValue(const QString& key, const QString& name) const
{
    QMutexLocker lock(&registryMutex);
    const std::optional<QString> data = TRegistryFile(filePath_).Data(key, name);
    if (!data || !data->startsWith(QLatin1String("dword:"), Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    // Skips the six characters of "dword:" and reads hexadecimal, so dword:0000002a gives 42; bad
    // digits or a number above 32 bits leave ok false.
    const quint32 value = data->mid(6).toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

void TOneCRegistry::SetString(const QString& key, const QString& name, const QString& value)
{
    // Held from reading to saving, so that a change another thread makes through this class cannot
    // fall in between and be overwritten.
    QMutexLocker lock(&registryMutex);
    TRegistryFile file(filePath_);
    file.Set(key, name, Escape(value));
    file.Save();
}

void TOneCRegistry::SetInteger(const QString& key, const QString& name, quint32 value)
{
    QMutexLocker lock(&registryMutex);
    TRegistryFile file(filePath_);
    // Eight hexadecimal digits padded with zeros: 42 is stored as dword:0000002a.
    file.Set(key, name, QStringLiteral("dword:%1").arg(value, 8, 16, QLatin1Char('0')));
    file.Save();
}
