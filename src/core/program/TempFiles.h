#pragma once

#include <QDateTime>
#include <QString>

// Empties the work folder "TempFiles" left by an earlier run: everything in
// it goes, then it is made anew, empty and private. Whatever cannot be
// deleted is left; start-up goes on. A symbolic link in its place is removed
// as a link, never followed.
void EmptyTempFiles(const QString& folder);

// Deletes the work files under folder last written more than hours ago,
// except those written at or after busySince (the start of the earliest job
// still running; invalid when none runs): such a file may belong to that job.
// A file written before every running job started belongs to none of them.
void DeleteOldWorkFiles(const QString& folder, double hours, const QDateTime& busySince);
