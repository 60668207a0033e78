#include "core/storage/BusyWait.h"

#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"

namespace {

void SetWait(TSettingsDatabase& db, int ms)
{
    TQuery q(db);
    q.Exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(ms));
}

} // namespace

TBusyWait::TBusyWait(TSettingsDatabase& db, int ms) : db_(db)
{
    TQuery q(db_);
    q.Exec(QStringLiteral("PRAGMA busy_timeout"));
    usual_ = q.Next() ? IntOf(q.Value(0)) : 0;
    q.Finish();
    SetWait(db_, ms);
}

TBusyWait::~TBusyWait()
{
    try {
        SetWait(db_, usual_);
    } catch (const TStorageError&) {
        // The connection is gone; the next one opens with the usual wait.
    }
}
