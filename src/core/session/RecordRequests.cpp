/*
 * Turns one record request into calls on the store and an answer map. AnswerRecordRequest checks
 * kind and target, then lets List, Load or Save do the work, or calls the store's Delete or Copy
 * itself. Field and Fields decode what a save carries and throw TMalformedRequest when it does not
 * fit. That exception and TStorageError are caught at the end and become error text in the answer.
 * A change is reported only once the store call has returned.
 */
#include "core/session/RecordRequests.h"

#include "core/session/RecordMessages.h"
#include "core/storage/StorageError.h"

namespace {

// The upper bound of the kind check. It must name the last enumerator, or requests for a kind
// added later are refused.
constexpr int kLastRecordKind = int(TRecordKind::GroupActions);

// Thrown for a request the service does not run.
struct TMalformedRequest {
    // Becomes the middle of the refusal sentence, so it has no full stop of its own.
    QString why;
};

// An absent key reads as Undefined, which is not a map, so a missing record is refused in the same
// way as a malformed one.
template <class R>
R Field(const QCborMap& request, const char* name)
{
    R record;
    QString why;
    if (!attach::DecodeRecord(request.value(QLatin1String(name)), &record, &why))
        throw TMalformedRequest{why};
    return record;
}

// The reason is prefixed with the list's name, because a group action carries two lists of the
// same type, conditions and actions.
template <class R>
QList<R> Fields(const QCborMap& request, const char* name)
{
    QList<R> records;
    QString why;
    if (!attach::DecodeRecords(request.value(QLatin1String(name)), &records, &why))
        throw TMalformedRequest{QStringLiteral("«%1»: %2").arg(QLatin1String(name), why)};
    return records;
}

// Loads answer with the record, or with found false when it is gone.
void Load(TRecordStore& store, TRecordKind kind, int id, QCborMap& answer)
{
    switch (kind) {
    case TRecordKind::Exchanges:
        if (const std::optional<TExchangeRecord> exchange = store.LoadExchange(id)) {
            answer.insert(QStringLiteral("record"), attach::EncodeRecord(exchange->Settings));
            answer.insert(QStringLiteral("entries"), attach::EncodeRecords(exchange->Schedule));
        }
        break;
    case TRecordKind::ArchiveTasks:
        if (const std::optional<ArchiveTask> task = store.LoadArchiveTask(id))
            answer.insert(QStringLiteral("record"), attach::EncodeRecord(*task));
        break;
    case TRecordKind::GroupActions:
        if (const std::optional<TGroupActionRecord> action = store.LoadGroupAction(id)) {
            answer.insert(QStringLiteral("record"), attach::EncodeRecord(action->Action));
            answer.insert(QStringLiteral("items"), attach::EncodeRecords(action->Items));
        }
        break;
    }
    // Each kind inserts "record" only when the store returned one, so its presence decides found
    // for all three.
    answer.insert(QStringLiteral("found"), answer.contains(QStringLiteral("record")));
}

QCborArray List(TRecordStore& store, TRecordKind kind)
{
    switch (kind) {
    case TRecordKind::Exchanges:
        return attach::EncodeRecords(store.ListExchanges());
    case TRecordKind::ArchiveTasks:
        return attach::EncodeRecords(store.ListArchiveTasks());
    case TRecordKind::GroupActions:
        break;
    }
    // GroupActions comes here through its break, so that every path returns a value.
    return attach::EncodeRecords(store.ListGroupActions());
}

// The whole request is decoded before the store is called, so a malformed entry leaves the
// database untouched. An id of -1 is passed on unchanged; the result is the id the store gives
// back.
int Save(TRecordStore& store, TRecordKind kind, int id, const QCborMap& request)
{
    switch (kind) {
    case TRecordKind::Exchanges: {
        // Decoded in its own statement because C++ leaves the evaluation order of arguments open.
        // A wrong record is thus reported before wrong entries.
        const ExchangeSettings settings = Field<ExchangeSettings>(request, "record");
        return store.SaveExchange(id, settings, Fields<ScheduleEntry>(request, "entries"));
    }
    case TRecordKind::ArchiveTasks:
        return store.SaveArchiveTask(id, Field<ArchiveTask>(request, "record"));
    case TRecordKind::GroupActions:
        break;
    }
    // In this order, so that a reason names the first field that is wrong.
    const GroupAction action = Field<GroupAction>(request, "record");
    const QList<GroupActionItem> conditions = Fields<GroupActionItem>(request, "conditions");
    return store.SaveGroupAction(id, action, conditions, Fields<GroupActionItem>(request, "actions"));
}

} // namespace

TRecordRequestAnswer AnswerRecordRequest(TRecordStore& store, const QCborMap& request)
{
    // The request's id is echoed so that the asker can match the answer to it; a missing id
    // becomes 0. The empty error means success unless a catch below replaces it.
    QCborMap answer{{QStringLiteral("t"), QLatin1String(attach::kRecordAnswer)},
                    {QStringLiteral("id"), request.value(QStringLiteral("id")).toInteger()},
                    {QStringLiteral("error"), QString()}};
    std::optional<TRecordKind> changed;
    try {
        const QCborValue kindValue = request.value(QStringLiteral("kind"));
        // Checked as a 64-bit number before the cast, so -1 or 3 never becomes a TRecordKind.
        if (!kindValue.isInteger() || kindValue.toInteger() < 0 || kindValue.toInteger() > kLastRecordKind)
            throw TMalformedRequest{QStringLiteral("неизвестный вид записей")};
        const TRecordKind kind = TRecordKind(kindValue.toInteger());
        const QString op = request.value(QStringLiteral("op")).toString();
        // Empty when the target is missing or does not fit an int. A list ignores it; the branches
        // below may dereference it because the next check has refused an empty one.
        const std::optional<int> target = attach::IntIn(request.value(QStringLiteral("target")));
        // Row ids are positive; a save of a new record names none (-1).
        const bool isSave = op == QLatin1String(attach::kOpSave);
        // A load of 7 passes and a load of -1 does not; a save of -1 passes and a save of 0 does
        // not. This runs before the op is recognised, so an unknown op with a bad target is
        // refused for its target.
        if (op != QLatin1String(attach::kOpList) && (!target || !(*target > 0 || (isSave && *target == -1))))
            throw TMalformedRequest{QStringLiteral("номер записи вне допустимого диапазона")};
        if (op == QLatin1String(attach::kOpList)) {
            answer.insert(QStringLiteral("rows"), List(store, kind));
        } else if (op == QLatin1String(attach::kOpLoad)) {
            Load(store, kind, *target, answer);
        } else if (isSave) {
            // For a new record this is how the asker learns its id. If Save throws, the next line
            // is skipped and no change is reported.
            answer.insert(QStringLiteral("target"), Save(store, kind, *target, request));
            changed = kind;
        } else if (op == QLatin1String(attach::kOpDelete)) {
            store.Delete(kind, *target);
            changed = kind;
        } else if (op == QLatin1String(attach::kOpCopy)) {
            answer.insert(QStringLiteral("target"), store.Copy(kind, *target));
            changed = kind;
        } else {
            throw TMalformedRequest{QStringLiteral("неизвестное действие с записями")};
        }
    } catch (const TMalformedRequest& malformed) {
        // insert replaces the empty error set at the start.
        answer.insert(QStringLiteral("error"),
                      QStringLiteral("Служба отклонила запрос окна: %1. Обновите программу окна.").arg(malformed.why));
    } catch (const TStorageError& error) {
        answer.insert(QStringLiteral("error"), error.Message());
        // Present only after a storage failure, so a reader must take a missing busy as false.
        answer.insert(QStringLiteral("busy"), error.Busy());
    }
    return {answer, changed};
}
