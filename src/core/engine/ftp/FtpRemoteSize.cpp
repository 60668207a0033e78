/*
 * Picks the size field out of three kinds of server answer and leaves the digit check to SizeOf,
 * so text that doesn't fit gives nullopt rather than a guessed number.
 */
#include "core/engine/ftp/FtpRemoteSize.h"

#include <QRegularExpression>

namespace {

std::optional<qint64> SizeOf(const QString& digits)
{
    // Eighteen digits stay below the qint64 limit of about 9.2e18, so toLongLong cannot overflow;
    // a sign or empty text fails the match.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,18}$"));
    if (!decimal.match(digits).hasMatch())
        return std::nullopt;
    return digits.toLongLong();
}

} // namespace

std::optional<qint64> FtpSizeOfSizeReply(const TFtpReply& reply)
{
    if (reply.code != 213 || reply.lines.size() != 1)
        return std::nullopt;
    // Skips the code and its separator: "213 3030" leaves "3030".
    return SizeOf(reply.lines.first().mid(4).trimmed());
}

std::optional<qint64> FtpSizeOfMlstReply(const TFtpReply& reply)
{
    // "250-Listing path", " type=file;size=3030;modify=...; path", "250 End".
    if (reply.code != 250 || reply.lines.size() < 3)
        return std::nullopt;
    const QString facts = reply.lines[1].trimmed().section(QLatin1Char(' '), 0, 0);
    for (const QString& fact : facts.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (fact.section(QLatin1Char('='), 0, 0).compare(u"size", Qt::CaseInsensitive) == 0)
            return SizeOf(fact.section(QLatin1Char('='), 1));
    }
    return std::nullopt;
}

std::optional<qint64> FtpSizeOfListingLine(const QString& line)
{
    const QStringList fields = line.simplified().split(QLatin1Char(' '));
    if (fields.size() >= 9 && line.startsWith(QLatin1Char('-')))
        return SizeOf(fields[4]);
    static const QRegularExpression dosDate(QStringLiteral("^[0-9]{2}-[0-9]{2}-[0-9]{2,4}$"));
    // A DOS folder line has "<DIR>" in fields[2], which SizeOf turns into nullopt.
    if (fields.size() >= 4 && dosDate.match(fields[0]).hasMatch())
        return SizeOf(fields[2]);
    return std::nullopt;
}
