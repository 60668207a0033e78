#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The user names of an infobase, from its file "usrdef/users.usr": after the
// marker {"Container.Contents", one entry {"UserItemType","Page.N","<name>",...
// per user, up to the first "}}". The names are in the infobase's code page
// (the program setting CodePage). Empty when the file is missing, too large
// to be a users file, or not laid out so; never throws.
QStringList ReadInfobaseUsers(const QString& folder, const QByteArray& codePage);
