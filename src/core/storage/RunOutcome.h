#pragma once

#include "core/storage/Moment.h"

#include <QString>
#include <optional>

class TSettingsDatabase;

// How the last runs of an exchange's jobs or of an archive task ended, kept
// in their rows (`LastSuccess`, `LastFailure`, `LastFailureText`) for
// "quorvandel --status". A row from before these columns reads as never.
enum class TRunOf { Exchange, ArchiveTask };

struct TRunOutcome {
    std::optional<TMoment> LastSuccess;
    std::optional<TMoment> LastFailure;
    QString LastFailureText;   // the failure's first error line

    // The latest run failed.
    bool Failed() const { return LastFailure && (!LastSuccess || *LastSuccess <= *LastFailure); }
};

// Notes the end of a run now: a success, or a failure with its first error
// line. Never throws: a job's closing steps must go on; false when it could
// not be written.
bool RecordRunOutcome(TSettingsDatabase& db, TRunOf of, int id, bool succeeded, const QString& firstError);

// The outcome stored in a row as the query gives it (columns by name).
class TQuery;
TRunOutcome RunOutcomeOf(const TQuery& row);
