#pragma once

#include "core/storage/Moment.h"
#include "core/storage/RecordColumn.h"

#include <QList>
#include <QString>
#include <optional>

class TSettingsDatabase;

// One row of `gd`. The column `auto` is the field Auto (a C++ keyword otherwise).
struct GroupAction {
    int id = 0;
    // Counts the saves from the windows; a dialog's save carries the one it
    // loaded and is refused when another window saved in between.
    int Revision = 0;
    QString name;
    bool Auto = false;
    int type = 0;           // 0..6 Monday..Sunday, 7 every day, 8 every Interval minutes
    TMoment time;           // time of day
    int Interval = 0;
    int Period1 = 0;        // seconds between polls of the conditions
    int Period2 = 0;        // minutes to wait for the conditions
    TMoment Start;
    TMoment LastDo;

    friend bool operator==(const GroupAction&, const GroupAction&) = default;
};

// One row of `gd_items`: a condition (ItemType false) or an action (true).
struct GroupActionItem {
    int id = 0;
    int gd_id = 0;
    int base_id = 0;
    bool ItemType = false;
    int Type = 0;           // 0 receive, 1 send, 2 receive then send
    bool WriteIfRead = false;
    TMoment LastDo;

    friend bool operator==(const GroupActionItem&, const GroupActionItem&) = default;
};

// Every column of `gd` and of `gd_items`, as the loads read them.
const QList<TRecordColumn<GroupAction>>& GroupActionColumns();
const QList<TRecordColumn<GroupActionItem>>& GroupActionItemColumns();

std::optional<GroupAction> LoadGroupAction(TSettingsDatabase& db, int id);
// Ordered by name.
QList<GroupAction> LoadAllGroupActions(TSettingsDatabase& db);
// Writes every column but id; gives the new id.
int InsertGroupAction(TSettingsDatabase& db, const GroupAction& g);
// Writes name, auto, type, time, Interval, Period1, Period2 (the run stamps
// stay); a missing row throws.
void UpdateGroupAction(TSettingsDatabase& db, int id, const GroupAction& g);
// Its items go with it.
void DeleteGroupAction(TSettingsDatabase& db, int id);
void WriteGroupActionStart(TSettingsDatabase& db, int id, const TMoment& moment);
void WriteGroupActionLastDo(TSettingsDatabase& db, int id, const TMoment& moment);

std::optional<GroupActionItem> LoadGroupActionItem(TSettingsDatabase& db, int id);
// The items of one group action, in id order.
QList<GroupActionItem> LoadGroupActionItems(TSettingsDatabase& db, int gdId);
// Writes every column but id; gives the new id.
int InsertGroupActionItem(TSettingsDatabase& db, const GroupActionItem& item);
// A missing row throws.
void UpdateGroupActionItem(TSettingsDatabase& db, int id, const GroupActionItem& item);
void DeleteGroupActionItem(TSettingsDatabase& db, int id);
void DeleteGroupActionItems(TSettingsDatabase& db, int gdId);
void WriteGroupActionItemLastDo(TSettingsDatabase& db, int id, const TMoment& moment);
