/*
 * Turns each record operation into one CBOR request, sends it through ask_ and decodes the answer
 * into record types. Requests pass through Answered, which throws when the answer carries an
 * error, so the code after it deals only with operations the instance ran. Lists go on through
 * Rows and loads through Loaded, while saves and copies take the resulting number from TargetOf.
 * No records are kept here, so every list, load or write costs a round trip.
 */
#include "core/session/ChannelRecordStore.h"

#include "core/session/RecordMessages.h"
#include "core/storage/StorageError.h"

namespace {

// Thrown as TStorageError, so a caller meets an undecodable answer the same way as a storage
// failure; being noreturn, it needs no return after it in the functions that call it.
[[noreturn]] void Garbled(const QString& why)
{
    throw TStorageError(
        QStringLiteral("Служба прислала непонятный ответ (%1): обновите программу окна и службы.").arg(why));
}

template <class R>
R Decoded(const QCborValue& value)
{
    R record;
    QString why;
    if (!attach::DecodeRecord(value, &record, &why))
        Garbled(why);
    return record;
}

template <class R>
QList<R> DecodedList(const QCborValue& value)
{
    QList<R> records;
    QString why;
    if (!attach::DecodeRecords(value, &records, &why))
        Garbled(why);
    return records;
}

} // namespace

QCborMap TChannelRecordStore::Answered(const QCborMap& request)
{
    const QCborMap answer = ask_(request);
    // A missing error key reads as an empty string and so counts as success; a missing busy key
    // reads as false.
    if (const QString error = answer.value(QStringLiteral("error")).toString(); !error.isEmpty())
        throw TStorageError(error, answer.value(QStringLiteral("busy")).toBool());
    return answer;
}

template <class R>
QList<R> TChannelRecordStore::Rows(TRecordKind kind)
{
    // R only picks the decoder while kind picks what is asked for; the caller must pair them,
    // since nothing here checks that they match.
    return DecodedList<R>(Answered(attach::RecordRequest(attach::kOpList, kind)).value(QStringLiteral("rows")));
}

QList<TExchangeListRow> TChannelRecordStore::ListExchanges()
{
    return Rows<TExchangeListRow>(TRecordKind::Exchanges);
}

QList<TArchiveTaskListRow> TChannelRecordStore::ListArchiveTasks()
{
    return Rows<TArchiveTaskListRow>(TRecordKind::ArchiveTasks);
}

QList<TGroupActionListRow> TChannelRecordStore::ListGroupActions()
{
    return Rows<TGroupActionListRow>(TRecordKind::GroupActions);
}

QCborMap TChannelRecordStore::Loaded(TRecordKind kind, int id)
{
    const QCborMap answer = Answered(attach::RecordRequest(attach::kOpLoad, kind, id));
    // A missing key reads as false, so the record counts as gone. An answer that passes holds at
    // least this key, so its map is never empty and the callers can rely on isEmpty.
    if (!answer.value(QStringLiteral("found")).toBool())
        return {};
    return answer;
}

std::optional<TExchangeRecord> TChannelRecordStore::LoadExchange(int id)
{
    const QCborMap answer = Loaded(TRecordKind::Exchanges, id);
    if (answer.isEmpty())
        return std::nullopt;
    return TExchangeRecord{Decoded<ExchangeSettings>(answer.value(QStringLiteral("record"))),
                           DecodedList<ScheduleEntry>(answer.value(QStringLiteral("entries")))};
}

std::optional<ArchiveTask> TChannelRecordStore::LoadArchiveTask(int id)
{
    const QCborMap answer = Loaded(TRecordKind::ArchiveTasks, id);
    if (answer.isEmpty())
        return std::nullopt;
    return Decoded<ArchiveTask>(answer.value(QStringLiteral("record")));
}

std::optional<TGroupActionRecord> TChannelRecordStore::LoadGroupAction(int id)
{
    const QCborMap answer = Loaded(TRecordKind::GroupActions, id);
    if (answer.isEmpty())
        return std::nullopt;
    return TGroupActionRecord{Decoded<GroupAction>(answer.value(QStringLiteral("record"))),
                              DecodedList<GroupActionItem>(answer.value(QStringLiteral("items")))};
}

int TChannelRecordStore::TargetOf(const QCborMap& answer)
{
    const std::optional<int> id = attach::IntIn(answer.value(QStringLiteral("target")));
    // A target of 7 is returned; 0, -1 or a value that IntIn gives no number for is refused, so
    // callers only ever get a positive id.
    if (!id || *id <= 0)
        Garbled(QStringLiteral("нет номера записи"));
    return *id;
}

int TChannelRecordStore::SaveExchange(int id, const ExchangeSettings& settings, const QList<ScheduleEntry>& schedule)
{
    QCborMap request = attach::RecordRequest(attach::kOpSave, TRecordKind::Exchanges, id);
    request.insert(QStringLiteral("record"), attach::EncodeRecord(settings));
    request.insert(QStringLiteral("entries"), attach::EncodeRecords(schedule));
    return TargetOf(Answered(request));
}

int TChannelRecordStore::SaveArchiveTask(int id, const ArchiveTask& task)
{
    QCborMap request = attach::RecordRequest(attach::kOpSave, TRecordKind::ArchiveTasks, id);
    request.insert(QStringLiteral("record"), attach::EncodeRecord(task));
    return TargetOf(Answered(request));
}

int TChannelRecordStore::SaveGroupAction(int id, const GroupAction& action, const QList<GroupActionItem>& conditions,
                                         const QList<GroupActionItem>& actions)
{
    QCborMap request = attach::RecordRequest(attach::kOpSave, TRecordKind::GroupActions, id);
    request.insert(QStringLiteral("record"), attach::EncodeRecord(action));
    // Conditions and actions travel under separate keys, whereas a load reads a single list under
    // "items".
    request.insert(QStringLiteral("conditions"), attach::EncodeRecords(conditions));
    request.insert(QStringLiteral("actions"), attach::EncodeRecords(actions));
    return TargetOf(Answered(request));
}

void TChannelRecordStore::Delete(TRecordKind kind, int id)
{
    // The answer's content is not needed, but Answered still throws if the instance reported an
    // error.
    Answered(attach::RecordRequest(attach::kOpDelete, kind, id));
}

int TChannelRecordStore::Copy(TRecordKind kind, int sourceId)
{
    return TargetOf(Answered(attach::RecordRequest(attach::kOpCopy, kind, sourceId)));
}
