#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

struct ArchiveTask;

// The name of a dump made at moment: year, month, day, hour, minute, second
// and millisecond, each of at least two digits, as "2024-03-05_14-07-09_05.zip".
QString ArchiveFileStamp(const QDateTime& moment);

// Where a task's dumps go: ArcPath when it stores to a folder ("l"), one
// trailing separator removed; else PrivateTemporaryFolder().
QString ArchiveFolder(const ArchiveTask& task);

// A dump holds the whole infobase, its users and passwords included, so in
// the shared system temporary folder it goes into "quorvandel-dumps-<uid>",
// which only this user may enter (created, or closed to others, here). When
// that name is taken by someone else or by a link, a fresh folder of a
// random name beside it is made instead.
QString PrivateTemporaryFolder();

// The full path of the dump of a run starting now (on the clock), in
// ArchiveFolder, which is created with its parents when missing.
QString MakeArchiveFileName(const ArchiveTask& task);

// Why no dump can be written into folder (missing, not a folder, not
// writable), as the error line of the run; empty when it can.
QString ArchiveFolderRefusal(const QString& folder);

// The name the Configurator unloads to before the dump is known to be whole:
// beside the dump, so that renaming it into place is one step; a staging
// name of this process (TemporaryFileName) followed by ".zip", so that the
// one a killed run left is known as such.
QString PartialDumpPath(const QString& dumpPath);

// Removes the unfinished dumps of runs that were killed, in the folders of
// the tasks (at start).
void RemoveStalePartialDumps(const QList<ArchiveTask>& tasks);
