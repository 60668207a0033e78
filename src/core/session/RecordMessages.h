#pragma once

#include "core/session/RecordStore.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>
#include <optional>

// The records over the attach session. A window asks with "recordRequest"
// (id, op, kind, target, and for a save record with entries or conditions and
// actions); the service answers with "recordAnswer" (id, error, busy, and rows,
// record, entries, items or target). Records travel as CBOR maps keyed by
// their column names, moments as days; only known columns are read, each of
// its own type, so nothing the window sends names a column or a table.
namespace attach {

inline constexpr char kRecordRequest[] = "recordRequest";
inline constexpr char kRecordAnswer[] = "recordAnswer";

inline constexpr char kOpList[] = "list";
inline constexpr char kOpLoad[] = "load";
inline constexpr char kOpSave[] = "save";
inline constexpr char kOpDelete[] = "delete";
inline constexpr char kOpCopy[] = "copy";

// A request without its id; target is the record's id (-1: a new one).
QCborMap RecordRequest(const char* op, TRecordKind kind, int target = 0);

// For ExchangeSettings, ScheduleEntry, ArchiveTask, GroupAction,
// GroupActionItem and the three list rows.
template <class R>
QCborMap EncodeRecord(const R& record);
// Each field must be there with its column's type; else false, and why says
// which one in Russian.
template <class R>
bool DecodeRecord(const QCborValue& value, R* record, QString* why);

template <class R>
QCborArray EncodeRecords(const QList<R>& records)
{
    QCborArray array;
    for (const R& record : records)
        array.append(EncodeRecord(record));
    return array;
}

template <class R>
bool DecodeRecords(const QCborValue& value, QList<R>* records, QString* why)
{
    if (!value.isArray()) {
        *why = QStringLiteral("нет списка записей");
        return false;
    }
    records->clear();
    for (const QCborValue& item : value.toArray()) {
        R record;
        if (!DecodeRecord(item, &record, why))
            return false;
        records->append(record);
    }
    return true;
}

// A whole number that fits an int, else empty.
std::optional<int> IntIn(const QCborValue& value);

} // namespace attach
