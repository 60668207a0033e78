#pragma once

#include "core/session/RecordStore.h"

#include <QCborMap>
#include <optional>

// A window's record request as the service answers it, and the kind of
// records it changed (for "records" to every window), if any.
struct TRecordRequestAnswer {
    QCborMap Answer;
    std::optional<TRecordKind> Changed;
};

// Runs a "recordRequest" on the store (the service's own settings database).
// A request that is malformed or out of range is answered with the Russian
// reason and runs nothing; a storage failure is answered with its text and
// whether the file was busy.
TRecordRequestAnswer AnswerRecordRequest(TRecordStore& store, const QCborMap& request);
