/*
 * Reads and writes option texts of "name=value" lines and takes apart comma lists of codes and
 * addresses. BuildOptionList produces the text, DefaultOptionList feeds it a key table, and
 * OptionFlag and OptionValue split such a text into trimmed lines again and stop at the first
 * match. Nothing is cached, so each lookup scans the text anew. SplitCodes and AddressForCode are
 * tied by position: the index of a code selects its address.
 */
#include "core/storage/OptionList.h"

const QStringList kServiceOptionKeys = {
    QStringLiteral("Repair"), QStringLiteral("SkipUnresolved"), QStringLiteral("CreateForUnresolved"),
    QStringLiteral("Reconstruct"), QStringLiteral("PhysicalIntegrity"), QStringLiteral("Reindex"),
    QStringLiteral("LogicalIntegrity"), QStringLiteral("RecalcSecondaries"), QStringLiteral("RecalcTotals"),
    QStringLiteral("Pack"),
};

// Each short name stands ahead of the longer names that contain it. OptionFlag stops at the first
// line containing the name, so with "AfterEventEdit" first a query for "AfterEvent" would stop at
// the wrong line.
const QStringList kEventOptionKeys = {
    QStringLiteral("BeforeEvent"), QStringLiteral("BeforeEventEdit"), QStringLiteral("BeforeEventWait"),
    QStringLiteral("AfterEvent"), QStringLiteral("AfterEventEdit"), QStringLiteral("AfterEventWait"),
    QStringLiteral("AfterEventSuc"), QStringLiteral("AfterEventSucEdit"), QStringLiteral("AfterEventSucWait"),
    QStringLiteral("AfterEventFail"), QStringLiteral("AfterEventFailEdit"), QStringLiteral("AfterEventFailWait"),
};

namespace {

// Spaces and control characters off both ends.
QString TrimmedLine(const QString& line)
{
    qsizetype begin = 0, end = line.size();
    while (begin < end && line.at(begin).unicode() <= 0x20)
        ++begin;
    // For a blank line begin has already reached end, so this loop does not run and the result is
    // empty.
    while (end > begin && line.at(end - 1).unicode() <= 0x20)
        --end;
    return line.mid(begin, end - begin);
}

// Lines end at CR LF, a lone CR or a lone LF.
QStringList TrimmedLines(const QString& text)
{
    QString unified = text;
    // The pair is replaced first; otherwise CR LF would become two breaks.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = TrimmedLine(line);
    return lines;
}

} // namespace

bool OptionFlag(const QString& text, const QString& name)
{
    for (const QString& line : TrimmedLines(text)) {
        if (line.contains(name))
            return line.size() > name.size() + 1 && line.at(name.size() + 1) == QLatin1Char('1');
    }
    return false;
}

QString OptionValue(const QString& text, const QString& name)
{
    // With "=" included, "AfterEvent=" does not match the line "AfterEventEdit=...".
    const QString key = name + QLatin1Char('=');
    for (const QString& line : TrimmedLines(text)) {
        // A command typed with spaces after "=" means the same command.
        if (line.contains(key))
            return TrimmedLine(line.mid(key.size()));
    }
    return {};
}

QString BuildOptionList(const QList<std::pair<QString, QString>>& options)
{
    QString text;
    for (const auto& [name, value] : options)
        text += QStringLiteral("\r\n") + name + QLatin1Char('=') + value;
    return text;
}

QString DefaultOptionList(const QStringList& keys)
{
    QList<std::pair<QString, QString>> options;
    for (const QString& key : keys)
        options.append({key, key.endsWith(QLatin1String("Edit")) ? QString() : QStringLiteral("0")});
    return BuildOptionList(options);
}

QString StripTrailingBackslash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

QString WithTrailingSeparator(const QString& path)
{
    return StripTrailingBackslash(path) + QLatin1Char('/');
}

bool HasSeveralCodes(const QString& codes)
{
    return codes.contains(QLatin1Char(','));
}

QStringList SplitCodes(const QString& codes)
{
    if (codes.trimmed().isEmpty())
        return {};
    QStringList pieces = codes.split(QLatin1Char(','));
    // Empty pieces stay, so "a,,b" gives three and later codes keep their positions.
    for (QString& piece : pieces)
        piece = piece.trimmed();
    return pieces;
}

QString AddressForCode(const QString& sendEmail, int codeIndex, bool severalCodes)
{
    if (!sendEmail.contains(QLatin1Char(',')))
        return sendEmail.trimmed();
    const QStringList addresses = sendEmail.split(QLatin1Char(','));
    // For "A, B" with several codes, index 1 gives "B" and index 2 gives an empty text.
    const int index = severalCodes ? codeIndex : 0;
    return index >= 0 && index < addresses.size() ? addresses.at(index).trimmed() : QString();
}
