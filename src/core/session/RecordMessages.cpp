#include "core/session/RecordMessages.h"

#include <climits>
#include <cmath>
#include <type_traits>

namespace attach {

namespace {

template <class R>
using TColumns = QList<TRecordColumn<R>>;

const TColumns<TExchangeListRow>& ExchangeRowColumns()
{
    static const TColumns<TExchangeListRow> columns = {
        {QStringLiteral("id"), &TExchangeListRow::id}, {QStringLiteral("Name"), &TExchangeListRow::Name},
        {QStringLiteral("LastDoRead"), &TExchangeListRow::LastDoRead},
        {QStringLiteral("LastDoWrite"), &TExchangeListRow::LastDoWrite},
        {QStringLiteral("OneSPath"), &TExchangeListRow::OneSPath}};
    return columns;
}

const TColumns<TArchiveTaskListRow>& ArchiveTaskRowColumns()
{
    static const TColumns<TArchiveTaskListRow> columns = {
        {QStringLiteral("id"), &TArchiveTaskListRow::id}, {QStringLiteral("Name"), &TArchiveTaskListRow::Name},
        {QStringLiteral("OneSPath"), &TArchiveTaskListRow::OneSPath},
        {QStringLiteral("LastArc"), &TArchiveTaskListRow::LastArc}};
    return columns;
}

const TColumns<TGroupActionListRow>& GroupActionRowColumns()
{
    static const TColumns<TGroupActionListRow> columns = {
        {QStringLiteral("id"), &TGroupActionListRow::id}, {QStringLiteral("Name"), &TGroupActionListRow::Name}};
    return columns;
}

template <class R>
QCborMap Encode(const R& record, const TColumns<R>& columns)
{
    QCborMap map;
    for (const auto& column : columns) {
        std::visit([&](auto field) {
            using T = std::remove_cvref_t<decltype(record.*field)>;
            if constexpr (std::is_same_v<T, TMoment>)
                map.insert(column.name, (record.*field).Days());
            else
                map.insert(column.name, record.*field);
        }, column.field);
    }
    return map;
}

template <class R>
bool Decode(const QCborValue& value, R* record, const TColumns<R>& columns, QString* why)
{
    if (!value.isMap()) {
        *why = QStringLiteral("запись не является набором полей");
        return false;
    }
    const QCborMap map = value.toMap();
    for (const auto& column : columns) {
        const QCborValue item = map.value(column.name);
        if (item.isUndefined()) {
            *why = QStringLiteral("в записи нет поля «%1»").arg(column.name);
            return false;
        }
        const bool fits = std::visit([&](auto field) {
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
                const std::optional<int> number = IntIn(item);
                if (!number)
                    return false;
                record->*field = *number;
            } else {
                if (!item.isDouble() && !item.isInteger())
                    return false;
                const double days = item.toDouble();
                if (!std::isfinite(days))
                    return false;
                record->*field = TMoment(days);
            }
            return true;
        }, column.field);
        if (!fits) {
            *why = QStringLiteral("поле «%1» записи неверного вида").arg(column.name);
            return false;
        }
    }
    return true;
}

} // namespace

QCborMap RecordRequest(const char* op, TRecordKind kind, int target)
{
    return QCborMap{{QStringLiteral("t"), QLatin1String(kRecordRequest)},
                    {QStringLiteral("op"), QLatin1String(op)},
                    {QStringLiteral("kind"), int(kind)},
                    {QStringLiteral("target"), target}};
}

std::optional<int> IntIn(const QCborValue& value)
{
    if (!value.isInteger() || value.toInteger() < INT_MIN || value.toInteger() > INT_MAX)
        return std::nullopt;
    return int(value.toInteger());
}

QCborMap EncodeRecord(const ExchangeSettings& record) { return Encode(record, ExchangeColumns()); }
QCborMap EncodeRecord(const ScheduleEntry& record) { return Encode(record, ScheduleEntryColumns()); }
QCborMap EncodeRecord(const ArchiveTask& record) { return Encode(record, ArchiveTaskColumns()); }
QCborMap EncodeRecord(const GroupAction& record) { return Encode(record, GroupActionColumns()); }
QCborMap EncodeRecord(const GroupActionItem& record) { return Encode(record, GroupActionItemColumns()); }
QCborMap EncodeRecord(const TExchangeListRow& row) { return Encode(row, ExchangeRowColumns()); }
QCborMap EncodeRecord(const TArchiveTaskListRow& row) { return Encode(row, ArchiveTaskRowColumns()); }
QCborMap EncodeRecord(const TGroupActionListRow& row) { return Encode(row, GroupActionRowColumns()); }

bool DecodeRecord(const QCborValue& value, ExchangeSettings* record, QString* why)
{
    return Decode(value, record, ExchangeColumns(), why);
}

bool DecodeRecord(const QCborValue& value, ScheduleEntry* record, QString* why)
{
    return Decode(value, record, ScheduleEntryColumns(), why);
}

bool DecodeRecord(const QCborValue& value, ArchiveTask* record, QString* why)
{
    return Decode(value, record, ArchiveTaskColumns(), why);
}

bool DecodeRecord(const QCborValue& value, GroupAction* record, QString* why)
{
    return Decode(value, record, GroupActionColumns(), why);
}

bool DecodeRecord(const QCborValue& value, GroupActionItem* record, QString* why)
{
    return Decode(value, record, GroupActionItemColumns(), why);
}

bool DecodeRecord(const QCborValue& value, TExchangeListRow* row, QString* why)
{
    return Decode(value, row, ExchangeRowColumns(), why);
}

bool DecodeRecord(const QCborValue& value, TArchiveTaskListRow* row, QString* why)
{
    return Decode(value, row, ArchiveTaskRowColumns(), why);
}

bool DecodeRecord(const QCborValue& value, TGroupActionListRow* row, QString* why)
{
    return Decode(value, row, GroupActionRowColumns(), why);
}

} // namespace attach
