#pragma once

#include <QList>
#include <QString>

class TSettingsDatabase;

// The rows the main window's three lists show, read in one statement each,
// ordered by name. Moments are already texts: "dd.MM.yyyy HH:mm:ss", empty
// when the column is empty.
struct TExchangeListRow {
    int id = 0;
    QString Name;
    QString LastDoRead;
    QString LastDoWrite;
    QString OneSPath;
};

struct TArchiveTaskListRow {
    int id = 0;
    QString Name;
    QString OneSPath;
    QString LastArc;
};

struct TGroupActionListRow {
    int id = 0;
    QString Name;
};

// Throw TStorageError.
QList<TExchangeListRow> ListExchanges(TSettingsDatabase& db);
QList<TArchiveTaskListRow> ListArchiveTasks(TSettingsDatabase& db);
QList<TGroupActionListRow> ListGroupActions(TSettingsDatabase& db);
