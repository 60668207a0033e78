#include "core/engine/infobase/InfobaseUsers.h"

#include "core/storage/OptionList.h"
#include "platform/CodePage.h"

#include <QFile>

namespace {

// A users file holds a few hundred entries; anything far larger is not one.
constexpr qint64 kMaxUsersFileSize = 16 << 20;

// The names, still in the code page; nothing when the layout is broken.
QList<QByteArray> UserNameBytes(const QByteArray& file)
{
    const qsizetype brace = file.indexOf('{');
    if (brace < 0)
        return {};
    QByteArray text = file.mid(brace);
    const QByteArray marker = "{\"Container.Contents\",";
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return {};
    text.remove(0, at + marker.size());
    const qsizetype end = text.indexOf("}}");
    if (end < 0)
        return {};
    text.truncate(end + 2);
    QList<QByteArray> lines = text.replace("{\"UserItemType\",\"Page.", "\n").split('\n');
    if (lines.size() > 1)
        lines.removeFirst();
    const QByteArray separator = "\",\"";
    QList<QByteArray> names;
    for (const QByteArray& line : lines) {
        const qsizetype first = line.indexOf(separator);
        if (first < 0)
            return {};
        const qsizetype second = line.indexOf(separator, first + separator.size());
        if (second < 0)
            return {};
        names << line.mid(first + separator.size(), second - first - separator.size());
    }
    return names;
}

} // namespace

QStringList ReadInfobaseUsers(const QString& folder, const QByteArray& codePage)
{
    QFile file(StripTrailingBackslash(folder) + QStringLiteral("/usrdef/users.usr"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxUsersFileSize)
        return {};
    QStringList names;
    for (const QByteArray& name : UserNameBytes(file.read(kMaxUsersFileSize)))
        names << DecodeText(name, codePage);
    return names;
}
