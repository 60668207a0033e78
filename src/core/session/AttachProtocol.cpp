/*
 * Turns the attach session's messages into length-prefixed CBOR and back. Frame writes the bytes
 * that TMessageReader::Next cuts apart at the other end, and the encoders build maps under the
 * same keys their decoders read. Decoding forgives a missing or mistyped value, which becomes a
 * zero, false or an empty text or list, but a command or record kind out of range gives an empty
 * optional for the caller to judge. The reader alone keeps state between calls: its buffer, the
 * offset of the first unread byte and a failure flag that is never cleared.
 */
#include "core/session/AttachProtocol.h"

#include <QCborArray>
#include <QCborValue>
#include <QtEndian>

namespace attach {

namespace {

// Bytes of the length in front of each body; the length itself does not count them.
constexpr int kLengthSize = 4;

QCborArray Ids(const QList<int>& ids)
{
    QCborArray array;
    for (const int id : ids)
        array.append(id);
    return array;
}

// Anything but whole numbers that fit an id is left out.
QList<int> IdsOf(const QCborValue& value)
{
    QList<int> ids;
    const QCborArray array = value.toArray();
    for (const QCborValue& item : array)
        if (item.isInteger() && item.toInteger() >= INT_MIN && item.toInteger() <= INT_MAX)
            ids << int(item.toInteger());
    return ids;
}

// Gives 0 for a value that is no number and for one outside int: 3000000000 becomes 0 instead of
// being wrapped by the cast.
int IntOf(const QCborValue& value)
{
    const qint64 number = value.toInteger();
    return number >= INT_MIN && number <= INT_MAX ? int(number) : 0;
}

// Index i means the same list here, in kListNames and in the pointer array of DecodeRunStates. An
// order changed in one of them would put one list's ids into another.
constexpr TRunKind kRunKinds[] = {TRunKind::Rec, TRunKind::Send, TRunKind::Auto, TRunKind::Arc, TRunKind::GD};
const char* const kListNames[] = {"rec", "send", "auto", "arc", "gd"};

// The decoders accept 0 up to these values, so each must name the last enumerator of its kind, or
// messages with later ones are refused.
constexpr int kLastCommandKind = int(TSessionCommandKind::StopGroupAction);
constexpr int kLastRecordKind = int(TRecordKind::GroupActions);

} // namespace

QByteArray Frame(const QCborMap& message)
{
    const QByteArray body = message.toCborValue().toCbor();
    QByteArray framed(kLengthSize, '\0');
    // A 300-byte body gets the prefix 00 00 01 2C and makes a frame of 304 bytes.
    qToBigEndian<qint32>(qint32(body.size()), framed.data());
    return framed + body;
}

std::optional<QCborMap> TMessageReader::Next()
{
    if (failed_ || buffer_.size() - offset_ < kLengthSize)
        return std::nullopt;
    const qint32 length = qFromBigEndian<qint32>(buffer_.constData() + offset_);
    // Judged before the body arrives, so the reader does not go on waiting for a length it would
    // refuse anyway. Zero cannot hold a map, whose shortest form takes one byte.
    if (length <= 0 || length > limit_) {
        failed_ = true;
        return std::nullopt;
    }
    if (buffer_.size() - offset_ - kLengthSize < length)
        return std::nullopt;
    const QByteArray body = buffer_.mid(offset_ + kLengthSize, length);
    offset_ += kLengthSize + length;
    // Consumed bytes go once they are the bigger part, so a long session
    // neither copies on every message nor keeps its whole past.
    if (offset_ > buffer_.size() / 2) {
        // With 304 of 400 bytes consumed the last 96 move to the front; with 100 of 400 nothing
        // moves.
        buffer_.remove(0, offset_);
        offset_ = 0;
    }
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(body, &error);
    if (error.error != QCborError::NoError || !value.isMap()) {
        // There is no mark to find the next message by after a bad one, so the failure is final.
        failed_ = true;
        return std::nullopt;
    }
    return value.toMap();
}

QString TypeOf(const QCborMap& message)
{
    return message.value(QStringLiteral("t")).toString();
}

QCborMap EncodeRunStates(const TRunStates& states)
{
    QCborMap message{{QStringLiteral("t"), QLatin1String(kStates)}};
    for (int i = 0; i < 5; ++i)
        message.insert(QLatin1String(kListNames[i]), Ids(states.List(kRunKinds[i])));
    QCborArray transfers;
    for (auto it = states.TransferStates.cbegin(); it != states.TransferStates.cend(); ++it)
        transfers.append(QCborArray{int(it.key().first), it.key().second, it.value()});
    message.insert(QStringLiteral("transfer"), transfers);
    return message;
}

TRunStates DecodeRunStates(const QCborMap& message)
{
    TRunStates states;
    QList<int>* lists[] = {&states.Rec, &states.Send, &states.Auto, &states.Arc, &states.GD};
    for (int i = 0; i < 5; ++i)
        *lists[i] = IdsOf(message.value(QLatin1String(kListNames[i])));
    const QCborArray transfers = message.value(QStringLiteral("transfer")).toArray();
    for (const QCborValue& item : transfers) {
        const QCborArray entry = item.toArray();
        const int kind = IntOf(entry.at(0));
        // Reading past the end of a CBOR array gives an undefined value, so the kind may be taken
        // before the size is checked. A bad entry is skipped by itself and the others are kept.
        if (entry.size() != 3 || kind < 0 || kind > int(TRunKind::GD) || !entry.at(2).isString())
            continue;
        states.TransferStates.insert({TRunKind(kind), IntOf(entry.at(1))}, entry.at(2).toString());
    }
    return states;
}

QCborMap EncodeCommand(qint64 id, const TSessionCommand& command)
{
    return QCborMap{{QStringLiteral("t"), QLatin1String(kRun)},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("kind"), int(command.Kind)},
                    {QStringLiteral("target"), command.Id},
                    {QStringLiteral("mode"), command.Mode},
                    {QStringLiteral("onlyIfReceived"), command.SendOnlyIfReceived}};
}

std::optional<TSessionCommand> DecodeCommand(const QCborMap& message)
{
    const QCborValue kind = message.value(QStringLiteral("kind"));
    // isInteger is needed as well as the range: toInteger gives 0 for a text, which would pass as
    // kind 0.
    if (!kind.isInteger() || kind.toInteger() < 0 || kind.toInteger() > kLastCommandKind)
        return std::nullopt;
    TSessionCommand command;
    command.Kind = TSessionCommandKind(kind.toInteger());
    command.Id = IntOf(message.value(QStringLiteral("target")));
    command.Mode = IntOf(message.value(QStringLiteral("mode")));
    command.SendOnlyIfReceived = message.value(QStringLiteral("onlyIfReceived")).toBool();
    return command;
}

QCborMap EncodeAnswer(qint64 id, const TCommandAnswer& answer)
{
    return QCborMap{{QStringLiteral("t"), QLatin1String(kAnswer)},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("taken"), answer.Taken},
                    {QStringLiteral("refusal"), answer.Refusal}};
}

TCommandAnswer DecodeAnswer(const QCborMap& message)
{
    return TCommandAnswer{message.value(QStringLiteral("taken")).toBool(),
                          message.value(QStringLiteral("refusal")).toString()};
}

std::optional<TRecordKind> DecodeRecordKind(const QCborMap& message)
{
    const QCborValue kind = message.value(QStringLiteral("kind"));
    if (!kind.isInteger() || kind.toInteger() < 0 || kind.toInteger() > kLastRecordKind)
        return std::nullopt;
    return TRecordKind(kind.toInteger());
}

QCborMap EncodeRecordKind(const char* type, TRecordKind kind)
{
    return QCborMap{{QStringLiteral("t"), QLatin1String(type)}, {QStringLiteral("kind"), int(kind)}};
}

QCborMap EncodeLines(qint64 first, const QList<THistoryLine>& lines)
{
    QCborArray array;
    for (const THistoryLine& line : lines)
        array.append(QCborArray{line.Text, line.IsError});
    return QCborMap{{QStringLiteral("t"), QLatin1String(kLines)},
                    {QStringLiteral("first"), first},
                    {QStringLiteral("lines"), array}};
}

// Entry i of the result is line *first + i. first must not be null.
QList<THistoryLine> DecodeLines(const QCborMap& message, qint64* first)
{
    *first = message.value(QStringLiteral("first")).toInteger();
    QList<THistoryLine> lines;
    const QCborArray array = message.value(QStringLiteral("lines")).toArray();
    for (const QCborValue& item : array) {
        const QCborArray line = item.toArray();
        // A malformed entry keeps its place, so the numbering stays true.
        lines.append({line.at(0).toString(), line.at(1).toBool()});
    }
    return lines;
}

QCborMap EncodeSettings(const char* type, const QMap<QString, QString>& values)
{
    QCborMap map;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        map.insert(it.key(), it.value());
    return QCborMap{{QStringLiteral("t"), QLatin1String(type)}, {QStringLiteral("values"), map}};
}

QMap<QString, QString> DecodeSettingValues(const QCborMap& message)
{
    QMap<QString, QString> values;
    const QCborMap map = message.value(QStringLiteral("values")).toMap();
    // A pair whose key or value is no text is skipped, so the result can be smaller than the map
    // sent.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (it.key().isString() && it.value().isString())
            values.insert(it.key().toString(), it.value().toString());
    return values;
}

} // namespace attach
