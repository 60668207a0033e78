#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The infobase's users file "usrdef/users.usr", in the layout the exchange
// settings dialog reads: after the marker {"Container.Contents", one entry
// {"UserItemType","Page.N","<name>","<hash>"} per user, closed by "}}".
// Names are in the infobase's code page; the password is kept only as a
// salted SHA-256 hash.
struct TSimUser {
    QString name;
    QString password;
};

inline constexpr const char* SimUsersFile = "usrdef/users.usr";

QByteArray BuildUsersFile(const QList<TSimUser>& users, const QByteArray& codePage);

enum class TSimLogin { NoUsersFile, Accepted, Refused };
// Checks the user and password against the users file of the folder.
TSimLogin CheckLogin(const QString& folder, const QString& user, const QString& password, const QByteArray& codePage);
