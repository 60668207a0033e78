/*
 * Turns file records into list lines and back. Writing uses one fixed form, while reading also
 * takes shorter dates and forward slashes. A line that does not fit gives an empty result and
 * leaves the reporting to the caller.
 */
#include "core/engine/contents/ReceivedListText.h"

#include <QStringList>

namespace {

const QString DateFormat = QStringLiteral("dd.MM.yyyy");
const QString TimeFormat = QStringLiteral("HH:mm:ss");

std::optional<QDateTime> ReadMoment(const QString& text)
{
    // simplified() merges runs of spaces, so only a date, or a date and a time, can pass.
    const QStringList parts = text.simplified().split(u' ');
    if (parts.isEmpty() || parts.size() > 2)
        return std::nullopt;
    const QDate date = QDate::fromString(parts[0], QStringLiteral("d.M.yyyy"));
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (parts.size() == 2) {
        time = QTime::fromString(parts[1], QStringLiteral("H:mm:ss"));
        if (!time.isValid())
            return std::nullopt;
    }
    return QDateTime(date, time);
}

} // namespace

std::optional<TFileShot> ParseReceivedListLine(const QString& line)
{
    const qsizetype sizeAt = line.lastIndexOf(u';');
    // Position 0 is refused as well, since the search below would then start at -1, which Qt
    // counts from the end.
    if (sizeAt <= 0)
        return std::nullopt;
    // In "a;b.txt;05.03.2026 09:01:02;1234" sizeAt is 27 and momentAt is 7, which leaves "a;b.txt"
    // as the file.
    const qsizetype momentAt = line.lastIndexOf(u';', sizeAt - 1);
    if (momentAt <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 size = line.mid(sizeAt + 1).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const std::optional<QDateTime> moment = ReadMoment(line.mid(momentAt + 1, sizeAt - momentAt - 1));
    if (!moment)
        return std::nullopt;
    QString file = line.left(momentAt);
    file.replace(u'/', u'\\');
    return TFileShot{file, *moment, size};
}

// Whole seconds only, without a time zone; ReadMoment takes the text as local time.
QString ReceivedListMoment(const QDateTime& moment)
{
    return moment.toString(DateFormat + u' ' + TimeFormat);
}

QString FormatReceivedList(const QList<TFileShot>& files)
{
    QStringList lines;
    for (const TFileShot& shot : files)
        lines << shot.file + u';' + ReceivedListMoment(shot.modified) + u';' + QString::number(shot.size);
    return lines.join(QStringLiteral("\r\n"));
}
