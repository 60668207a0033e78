#pragma once

#include "core/storage/Moment.h"
#include "core/storage/RecordColumn.h"

#include <QList>
#include <QString>
#include <optional>

class TSettingsDatabase;

// One row of `arcs`: an archive task.
struct ArchiveTask {
    int id = 0;
    // Counts the saves from the windows; a dialog's save carries the one it
    // loaded and is refused when another window saved in between.
    int Revision = 0;
    QString Name;
    QString OneSPath;
    QString ArcLogin;
    QString ArcPsw;
    QString StoreType;      // "l" folder, "f" FTP
    QString ArcPath;
    QString FTPHost;
    int FTPPort = 0;
    QString FTPLogin;
    QString FTPPsw;
    QString FTPMode;        // "p" passive, "a" active
    QString FTPFile;
    int FTPProxyType = 0;
    QString FTPProxyHost;
    int FTPProxyPort = 0;
    QString FTPProxyLogin;
    QString FTPProxyPsw;
    QString ArcAuto;        // "a" on schedule, "m" on demand
    QString AutoType;       // "d" by weekday, "m" monthly
    int AutoDay = 0;        // 0..6 Monday..Sunday, 7 every day
    TMoment AutoDayTime;
    int AutoMonthDay = 0;
    TMoment AutoMonthTime;
    int TryCount = 0;       // 0 = unlimited
    int TryUsed = 0;
    TMoment LastArc;
    bool AutoCloseOther = false;
    int AutoClosePause = 0;
    bool HardFreeUsers = false;
    QString Event;          // event option list
    QString FTPTLS = QStringLiteral("n");   // FTP over explicit TLS, "y" on; a new task starts off

    friend bool operator==(const ArchiveTask&, const ArchiveTask&) = default;
};

// Every column of `arcs`, as LoadArchiveTask reads them.
const QList<TRecordColumn<ArchiveTask>>& ArchiveTaskColumns();

std::optional<ArchiveTask> LoadArchiveTask(TSettingsDatabase& db, int id);
// Ordered by Name.
QList<ArchiveTask> LoadAllArchiveTasks(TSettingsDatabase& db);
// Writes every column but id, LastArc as given; gives the new id.
int InsertArchiveTask(TSettingsDatabase& db, const ArchiveTask& t);
// Writes the columns the task dialog edits: all but id and LastArc; a
// missing row throws.
void UpdateArchiveTask(TSettingsDatabase& db, int id, const ArchiveTask& t);
void DeleteArchiveTask(TSettingsDatabase& db, int id);
void WriteArchiveTaskLastArc(TSettingsDatabase& db, int id, const TMoment& moment);
void WriteArchiveTaskTryUsed(TSettingsDatabase& db, int id, int tryUsed);
// The give-up and the success of a run: LastArc and TryUsed 0 in one statement.
void WriteArchiveTaskDone(TSettingsDatabase& db, int id, const TMoment& moment);
