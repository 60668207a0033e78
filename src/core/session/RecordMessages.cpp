/*
 * Converts records to CBOR maps and back, driven by column lists instead of code written for each
 * record. EncodeRecord and DecodeRecord pick the list through the ColumnsOf overload for the
 * record's type and pass it to Encode or Decode, which walk it field by field. Decoding stops at
 * the first field that does not fit and leaves the reason in why. A new record type needs a
 * ColumnsOf overload and a RECORD_CODEC line.
 */
#include "core/session/RecordMessages.h"

#include <climits>
#include <cmath>
#include <type_traits>

namespace attach {

namespace {

// Each column pairs a name with a variant of member pointers. Encode and Decode visit the variant
// to learn the field's C++ type.
template <class R>
using TColumns = QList<TRecordColumn<R>>;

const TColumns<TExchangeListRow>& ExchangeRowColumns()
{
    // Built once, on the first call. The names are the keys of the encoded map, so the encoding
    // and the decoding side must agree on them.
    static const TColumns<TExchangeListRow> columns = {{QStringLiteral("id"), &TExchangeListRow::id},
                                                       {QStringLiteral("Name"), &TExchangeListRow::Name},
                                                       {QStringLiteral("LastDoRead"), &TExchangeListRow::LastDoRead},
                                                       {QStringLiteral("LastDoWrite"), &TExchangeListRow::LastDoWrite},
                                                       {QStringLiteral("OneSPath"), &TExchangeListRow::OneSPath}};
    return columns;
}

const TColumns<TArchiveTaskListRow>& ArchiveTaskRowColumns()
{
    static const TColumns<TArchiveTaskListRow> columns = {{QStringLiteral("id"), &TArchiveTaskListRow::id},
                                                          {QStringLiteral("Name"), &TArchiveTaskListRow::Name},
                                                          {QStringLiteral("OneSPath"), &TArchiveTaskListRow::OneSPath},
                                                          {QStringLiteral("LastArc"), &TArchiveTaskListRow::LastArc}};
    return columns;
}

const TColumns<TGroupActionListRow>& GroupActionRowColumns()
{
    static const TColumns<TGroupActionListRow> columns = {{QStringLiteral("id"), &TGroupActionListRow::id},
                                                          {QStringLiteral("Name"), &TGroupActionListRow::Name}};
    return columns;
}

// The columns of each record that travels, chosen by its type.
const TColumns<ExchangeSettings>& ColumnsOf(const ExchangeSettings*)
{
    // The pointer argument only selects the overload; it is not read.
    return ExchangeColumns();
}
const TColumns<ScheduleEntry>& ColumnsOf(const ScheduleEntry*)
{
    return ScheduleEntryColumns();
}
const TColumns<ArchiveTask>& ColumnsOf(const ArchiveTask*)
{
    return ArchiveTaskColumns();
}
const TColumns<GroupAction>& ColumnsOf(const GroupAction*)
{
    return GroupActionColumns();
}
const TColumns<GroupActionItem>& ColumnsOf(const GroupActionItem*)
{
    return GroupActionItemColumns();
}
const TColumns<TExchangeListRow>& ColumnsOf(const TExchangeListRow*)
{
    return ExchangeRowColumns();
}
const TColumns<TArchiveTaskListRow>& ColumnsOf(const TArchiveTaskListRow*)
{
    return ArchiveTaskRowColumns();
}
const TColumns<TGroupActionListRow>& ColumnsOf(const TGroupActionListRow*)
{
    return GroupActionRowColumns();
}

// Writes one map entry for each column. A member that is missing from the column list does not
// travel, and the receiver is not told of it.
template <class R>
QCborMap Encode(const R& record, const TColumns<R>& columns)
{
    QCborMap map;
    for (const auto& column : columns) {
        std::visit(
            [&](auto field) {
                using T = std::remove_cvref_t<decltype(record.*field)>;
                // A moment is no type QCborMap can take, so its day count is written. The other
                // field types convert to CBOR values directly.
                if constexpr (std::is_same_v<T, TMoment>)
                    map.insert(column.name, (record.*field).Days());
                else
                    map.insert(column.name, record.*field);
            },
            column.field);
    }
    return map;
}

// Fills record in column order; record and why must not be null. On false the record may be half
// filled: with the columns id and Name, a map holding id 5 but no Name sets id to 5 and then
// fails. Callers must drop the record in that case. Keys that match no column are ignored.
template <class R>
bool Decode(const QCborValue& value, R* record, const TColumns<R>& columns, QString* why)
{
    if (!value.isMap()) {
        *why = QStringLiteral("запись не является набором полей");
        return false;
    }
    const QCborMap map = value.toMap();
    for (const auto& column : columns) {
        // value() gives Undefined for an absent key, so a missing field gets its own reason. A
        // CBOR null is not Undefined: it passes this test and is refused by the type checks below.
        const QCborValue item = map.value(column.name);
        if (item.isUndefined()) {
            *why = QStringLiteral("в записи нет поля «%1»").arg(column.name);
            return false;
        }
        const bool fits = std::visit(
            [&](auto field) {
                using T = std::remove_cvref_t<decltype(record->*field)>;
                if constexpr (std::is_same_v<T, QString>) {
                    if (!item.isString())
                        return false;
                    record->*field = item.toString();
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (!item.isBool())
                        return false;
                    record->*field = item.toBool();
                } else if constexpr (std::is_same_v<T, int>) {
                    // IntIn refuses a number too large for an int, where a plain cast would change
                    // its value.
                    const std::optional<int> number = IntIn(item);
                    if (!number)
                        return false;
                    record->*field = *number;
                } else {
                    // What remains is a moment. A whole number of days may arrive as an integer,
                    // so 45000 and 45000.0 both give TMoment(45000.0).
                    if (!item.isDouble() && !item.isInteger())
                        return false;
                    const double days = item.toDouble();
                    // CBOR can carry NaN and infinity as doubles; neither is a usable day count.
                    if (!std::isfinite(days))
                        return false;
                    record->*field = TMoment(days);
                }
                return true;
            },
            column.field);
        if (!fits) {
            *why = QStringLiteral("поле «%1» записи неверного вида").arg(column.name);
            return false;
        }
    }
    return true;
}

} // namespace

// kind travels as its enum number, 0 to 2, so reordering TRecordKind would change the meaning of
// messages between programs built before and after.
QCborMap RecordRequest(const char* op, TRecordKind kind, int target)
{
    return QCborMap{{QStringLiteral("t"), QLatin1String(kRecordRequest)},
                    {QStringLiteral("op"), QLatin1String(op)},
                    {QStringLiteral("kind"), int(kind)},
                    {QStringLiteral("target"), target}};
}

std::optional<int> IntIn(const QCborValue& value)
{
    // The type is tested first because toInteger() gives 0 for a value that is no number and cuts
    // the fraction off a double. The range is compared in 64 bits before the cast: 2147483647
    // passes, 2147483648 gives empty, and so does the double 5.0.
    if (!value.isInteger() || value.toInteger() < INT_MIN || value.toInteger() > INT_MAX)
        return std::nullopt;
    return int(value.toInteger());
}

template <class R>
QCborMap EncodeRecord(const R& record)
{
    // The address serves to choose the overload by type.
    return Encode(record, ColumnsOf(&record));
}

template <class R>
bool DecodeRecord(const QCborValue& value, R* record, QString* why)
{
    return Decode(value, record, ColumnsOf(record), why);
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. A type left out shows up as a link error.
#define RECORD_CODEC(R)                                                                                                \
    template QCborMap EncodeRecord<R>(const R&);                                                                       \
    template bool DecodeRecord<R>(const QCborValue&, R*, QString*);
RECORD_CODEC(ExchangeSettings)
RECORD_CODEC(ScheduleEntry)
RECORD_CODEC(ArchiveTask)
RECORD_CODEC(GroupAction)
RECORD_CODEC(GroupActionItem)
RECORD_CODEC(TExchangeListRow)
RECORD_CODEC(TArchiveTaskListRow)
RECORD_CODEC(TGroupActionListRow)
#undef RECORD_CODEC

} // namespace attach
