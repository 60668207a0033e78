#pragma once

#include <QByteArray>
#include <QString>

// Does a letter subject name the code? Both texts trimmed, letter case ignored
// (Cyrillic included), "contains" anywhere.
// One code: the subject contains recHeader; an empty recHeader matches nothing.
// Several codes: the subject contains code + "1.zip", or "|" + code.
bool SubjectMatchesCode(const QString& subject, const QString& code, const QString& recHeader, bool severalCodes);

// The 1C exchange subject of an outgoing archive, read from its entry
// "1Cv77Dld.id" (comma-separated fields in the code page): "1CV7 data transfer
// file. " + field 2 + " " + the quoted part of field 5 + " " + that of field 7.
// Empty when the archive, the entry or the password does not open.
QString OneCFormatSubject(const QString& zipPath, const QString& zipPassword, const QByteArray& codePage);
// The same subject from the bytes of "1Cv77Dld.id".
QString OneCFormatSubjectOfId(const QByteArray& idFile, const QByteArray& codePage);
