/*
 * Writes how a run ended into the row of its exchange or archive task, and reads that back from a
 * row the caller has queried. Success and failure have separate columns, and neither write clears
 * the other's, so the latest result follows from comparing the two moments.
 */
#include "core/storage/RunOutcome.h"

#include "core/storage/Query.h"
#include "platform/Clock.h"

#include <exception>

namespace {

// Gives nothing both for a column the result lacks and for NULL. The column check must come first,
// since Value throws on an unknown name.
std::optional<TMoment> MomentOf(const TQuery& row, const QString& column)
{
    if (!row.HasColumn(column))
        return std::nullopt;
    const QVariant value = row.Value(column);
    if (value.isNull())
        return std::nullopt;
    return TMoment::FromVariant(value);
}

} // namespace

bool RecordRunOutcome(TSettingsDatabase& db, TRunOf of, int id, bool succeeded, const QString& firstError)
{
    const QString table = of == TRunOf::Exchange ? QStringLiteral("bases") : QStringLiteral("arcs");
    try {
        TQuery q(db);
        if (succeeded) {
            q.Prepare(QStringLiteral("UPDATE `%1` SET `LastSuccess`=:at WHERE `ID`=").arg(table) + QString::number(id));
        } else {
            q.Prepare(QStringLiteral("UPDATE `%1` SET `LastFailure`=:at, `LastFailureText`=:text WHERE `ID`=").arg(table)
                      + QString::number(id));
            q.Bind(QStringLiteral("text"), firstError.left(1000));
        }
        // Both statements have the :at parameter, so it is bound once here, after either Prepare.
        q.Bind(QStringLiteral("at"), TMoment::FromDateTime(Clock().Now()).ToVariant());
        q.Exec();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TRunOutcome RunOutcomeOf(const TQuery& row)
{
    TRunOutcome outcome;
    outcome.LastSuccess = MomentOf(row, QStringLiteral("LastSuccess"));
    outcome.LastFailure = MomentOf(row, QStringLiteral("LastFailure"));
    if (row.HasColumn(QStringLiteral("LastFailureText")))
        outcome.LastFailureText = row.Value(QStringLiteral("LastFailureText")).toString();
    return outcome;
}
