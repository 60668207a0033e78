/*
 * Manages the desktop file that starts the program at logon: finds its path, reads its command,
 * writes it anew or removes it. The path is worked out from the environment on each call and
 * nothing is cached. Two layers of escaping stay apart: QuotedExecArgument prepares one argument
 * of a command line, while WriteAutostartEntry escapes the finished command as a string value.
 * ReadAutostartExec undoes the second layer alone, so the command it returns still has its quotes.
 */
#include "platform/XdgAutostart.h"

#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>

namespace {

// A larger file is treated as having no entry, before its contents are loaded into memory.
constexpr qint64 MaxEntrySize = 1 << 20;

// A string value of a desktop entry escapes backslashes and control characters.
QString EscapedValue(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\': escaped += QLatin1String("\\\\"); break;
        case u'\n': escaped += QLatin1String("\\n"); break;
        case u'\r': escaped += QLatin1String("\\r"); break;
        case u'\t': escaped += QLatin1String("\\t"); break;
        default: escaped += c;
        }
    }
    // The reader trims the value, so a plain leading space would be lost; "\s" survives the
    // trimming and becomes a space again.
    if (escaped.startsWith(u' '))
        escaped.replace(0, 1, QLatin1String("\\s"));
    return escaped;
}

QString UnescapedValue(const QString& value)
{
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        switch (value[++i].unicode()) {
        case u's': plain += u' '; break;
        case u'n': plain += u'\n'; break;
        case u'r': plain += u'\r'; break;
        case u't': plain += u'\t'; break;
        case u'\\': plain += u'\\'; break;
        // An unknown escape keeps both characters: "\x" stays "\x".
        default: plain += u'\\'; plain += value[i];
        }
    }
    return plain;
}

} // namespace

QString AutostartFolder()
{
    const QString redirected = qEnvironmentVariable("QUORVANDEL_AUTOSTART_DIR");
    if (!redirected.isEmpty())
        return QDir::cleanPath(redirected);
    // XDG base directories must be absolute; a relative XDG_CONFIG_HOME is ignored.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty() && QDir::isAbsolutePath(config))
        return QDir::cleanPath(config + QStringLiteral("/autostart"));
    return QDir::homePath() + QStringLiteral("/.config/autostart");
}

QString AutostartEntryPath()
{
    return AutostartFolder() + QStringLiteral("/Quorvandel.desktop");
}

QString QuotedExecArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        // For example, the argument a$b 5% becomes "a\$b 5%%" with its quotes.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return u'"' + quoted + u'"';
}

std::optional<QString> ReadAutostartExec()
{
    QFile file(AutostartEntryPath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxEntrySize)
        return std::nullopt;
    std::optional<QString> exec;
    bool hidden = false;
    bool inMainGroup = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Trimming comes before unescaping, so that spaces written as "\s" are kept.
        const QString value = UnescapedValue(line.mid(equals + 1).trimmed());
        if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    // Checked after the loop because Hidden may stand before or after Exec; a repeated key takes
    // its last value.
    if (hidden)
        return std::nullopt;
    return exec;
}

bool WriteAutostartEntry(const QString& exec)
{
    if (!QDir().mkpath(AutostartFolder()))
        return false;
    const QByteArray text = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Кворвандел\n"
                            "Comment=Обмен данными распределённых информационных баз 1С:Предприятия\n"
                            "Exec=" + EscapedValue(exec).toUtf8() + "\n"
                            "Icon=quorvandel\n"
                            "Terminal=false\n";
    TDurableFile file(AutostartEntryPath());
    return file.Open() && file.Write(text) && file.Commit();
}

bool RemoveAutostartEntry()
{
    QFile entry(AutostartEntryPath());
    // An entry that does not exist counts as removed.
    return !entry.exists() || entry.remove();
}
