#pragma once

#include <QString>

class TJobContext;
class TSettingsDatabase;

// Extra files (forms, reports, updates) that travel with the exchange data as
// "Inj\" + their path below the injection folder ("Inj\docs\a.txt").

// Which files InjectFiles sends (the exchange's InjSendType).
enum class TInjectMode {
    All = 0,           // every file found
    NotAtPeer = 1,     // only files the peer has not reported as received
    ChangedAtPeer = 2, // also files the peer has with another date-time or size
};

// The red line that refuses an injection folder, or an empty text when the
// folder may be used. An empty folder is no folder at all (it would mean the
// working folder), and the file-system root would send the whole system or
// let a peer's entries land anywhere in it.
QString SendFolderRefusal(const QString& folder);
QString ReceiveFolderRefusal(const QString& folder);

// Adds the files of folder whose names match mask (folders are entered when
// their names match it too), leaving out those whose file names match a line
// of exclusions and, by mode, those the peer reports in file_shot. Each entry
// keeps its file's date-time. Without files found the archive is not touched.
// A folder SendFolderRefusal refuses is that error line and nothing more.
// A file that vanished or cannot be read by the time its turn comes is an
// error line and stays out; the files are read when the archive is saved, so
// one that vanishes after that makes the save fail. Throws TContentsError
// when the archive cannot be opened or saved (then it is left as it was),
// TStorageError on a database failure.
void InjectFiles(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                 const QString& folder, const QString& mask, int mode, const QString& exclusions,
                 const QString& password);

// Takes the "Inj\" entries out into folder, except those whose path below
// "Inj\" matches a line of exclusions, and records each file extracted in
// file_shot2 with the entry's date-time and size. Never writes outside folder:
// an entry whose name would leave it is refused with an error line. An entry
// the password does not open, or that does not extract whole, is an error
// line, stays unrecorded, and the others go on. A missing archive gives
// nothing; a folder ReceiveFolderRefusal refuses is that error line and
// nothing more. Throws TContentsError when the archive cannot be opened,
// TStorageError on a database failure; whatever else ends the step midway (a
// history file that cannot be written) still leaves the files extracted
// before it recorded.
void ExtractInjectedFiles(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                          const QString& folder, const QString& exclusions, const QString& password);
