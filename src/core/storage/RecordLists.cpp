/*
 * Reads the rows for the three lists, each with one query whose columns are turned by position
 * into ready texts and numbers.
 */
#include "core/storage/RecordLists.h"

#include "core/storage/Moment.h"
#include "core/storage/Query.h"

namespace {

// A NULL, empty or zero column (never written) shows nothing rather than 30.12.1899.
QString MomentText(const QVariant& value)
{
    // The null and empty checks come first, so FromVariant gets only a value that holds something.
    // Day 0 is 30.12.1899 itself.
    if (value.isNull() || TextOf(value).isEmpty() || TMoment::FromVariant(value).Days() == 0)
        return {};
    return TMoment::FromVariant(value).ToDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

} // namespace

QList<TExchangeListRow> ListExchanges(TSettingsDatabase& db)
{
    TQuery q(db);
    // SQLite compares these names byte by byte unless told otherwise, so capital Latin letters
    // sort before small ones.
    q.Exec(QStringLiteral("SELECT `ID`, `Name`, `OneSPath`, `LastDoRead`, `LastDoWrite` FROM `Bases` ORDER BY `Name`;"));
    QList<TExchangeListRow> rows;
    // The indexes follow the SELECT, the braces follow the struct's fields: OneSPath is column 2
    // but the last field, hence the order 3, 4, 2.
    while (q.Next())
        rows.append({IntOf(q.Value(0)), TextOf(q.Value(1)), MomentText(q.Value(3)), MomentText(q.Value(4)),
                     TextOf(q.Value(2))});
    return rows;
}

QList<TArchiveTaskListRow> ListArchiveTasks(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `ID`, `Name`, `OneSPath`, `LastArc` FROM `arcs` ORDER BY `Name`;"));
    QList<TArchiveTaskListRow> rows;
    while (q.Next())
        rows.append({IntOf(q.Value(0)), TextOf(q.Value(1)), TextOf(q.Value(2)), MomentText(q.Value(3))});
    return rows;
}

QList<TGroupActionListRow> ListGroupActions(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `ID`, `Name` FROM `gd` ORDER BY `Name`;"));
    QList<TGroupActionListRow> rows;
    while (q.Next())
        rows.append({IntOf(q.Value(0)), TextOf(q.Value(1))});
    return rows;
}
