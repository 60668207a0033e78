/*
 * Writes the users file and checks logins against it. Both sides use PasswordHash and the same
 * code page, so BuildUsersFile and CheckLogin must change together.
 */
#include "SimUsers.h"

#include "platform/CodePage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

// The name is lowercased because CheckLogin ignores its case: Ivan and IVAN must give the same
// hash for one password.
QByteArray PasswordHash(const QString& name, const QString& password)
{
    return QCryptographicHash::hash((name.toLower() + u':' + password).toUtf8(), QCryptographicHash::Sha256).toHex();
}

} // namespace

QByteArray BuildUsersFile(const QList<TSimUser>& users, const QByteArray& codePage)
{
    // A binary header before the first "{", as the real file has.
    QByteArray bytes("\xFF\xFE\x01\x00", 4);
    bytes += "{\"Container.Contents\",";
    int page = 1;
    QList<QByteArray> entries;
    for (const TSimUser& user : users)
        entries << "{\"UserItemType\",\"Page." + QByteArray::number(page++) + "\",\"" + EncodeText(user.name, codePage) + "\",\""
                       + PasswordHash(user.name, user.password) + "\"}";
    bytes += entries.join(',');
    bytes += "}";
    return bytes;
}

TSimLogin CheckLogin(const QString& folder, const QString& user, const QString& password, const QByteArray& codePage)
{
    QFile file(QDir(folder).filePath(SimUsersFile));
    if (!file.open(QIODevice::ReadOnly))
        return TSimLogin::NoUsersFile;
    // At most 16 MiB are read; entries beyond that are not seen.
    const QByteArray bytes = file.read(16 << 20);
    const QByteArray marker = "{\"UserItemType\",\"Page.";
    const QByteArray wantedHash = PasswordHash(user, password);
    qsizetype pos = 0;
    while ((pos = bytes.indexOf(marker, pos)) >= 0) {
        pos += marker.size();
        // Each +3 steps over the quote, comma, quote between two fields. When 1","Ivan","ab12"
        // follows the marker, then counted from pos nameStart is 1, the name begins at 4, nameEnd
        // is 8, the hash begins at 11 and hashEnd is 15.
        const qsizetype nameStart = bytes.indexOf("\",\"", pos);
        const qsizetype nameEnd = nameStart < 0 ? -1 : bytes.indexOf("\",\"", nameStart + 3);
        const qsizetype hashEnd = nameEnd < 0 ? -1 : bytes.indexOf('"', nameEnd + 3);
        // An entry cut short ends the search.
        if (hashEnd < 0)
            break;
        const QString name = DecodeText(bytes.mid(nameStart + 3, nameEnd - nameStart - 3), codePage);
        const QByteArray hash = bytes.mid(nameEnd + 3, hashEnd - nameEnd - 3);
        // The first entry with this name decides; a later duplicate is not tried.
        if (name.compare(user, Qt::CaseInsensitive) == 0)
            return hash == wantedHash ? TSimLogin::Accepted : TSimLogin::Refused;
    }
    // An unknown user gets the same answer as a wrong password.
    return TSimLogin::Refused;
}
