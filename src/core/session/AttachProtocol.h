#pragma once

#include "core/session/ProgramSession.h"

#include <QByteArray>
#include <QCborMap>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// The attach session of the command channel. After the 24-byte attach frame
// both ends send messages: a 32-bit big-endian length, then that many bytes
// of one CBOR map whose "t" names the message. A message over its end's
// limit, bytes that are no CBOR map, or a message of a type the reader does
// not know drop the connection.
namespace attach {

// 2: the records travel over the session (RecordMessages.h).
constexpr int kProtocolVersion = 2;
// The service sends the day's history in chunks far below this; a window
// sends commands, settings and records, the largest an exchange of a few
// kilobytes. A window that would send more refuses it itself (the service
// would drop the connection); an answer over the service's limit is replaced
// by a refusal that says why.
constexpr qint32 kMaxServerMessage = 4 * 1024 * 1024;
constexpr qint32 kMaxClientMessage = 256 * 1024;

// Message types. Service to window:
inline constexpr char kHello[] = "hello";       // v, instance, machine, folder, mode ("service"/"desktop"), user, database
inline constexpr char kRefused[] = "refused";   // text: why this peer may not attach
inline constexpr char kLines[] = "lines";       // first (number of the first line), lines: [[text, isError], ...]
inline constexpr char kStates[] = "states";     // the run states
inline constexpr char kRecords[] = "records";   // kind
inline constexpr char kSettings[] = "settings"; // values: {key: text}
inline constexpr char kAnswer[] = "answer";     // id, taken, refusal
inline constexpr char kSettingsAnswer[] = "settingsAnswer"; // id, error
inline constexpr char kEnding[] = "ending";
// Window to service:
inline constexpr char kRun[] = "run";            // id, kind, target, mode, onlyIfReceived
inline constexpr char kSaved[] = "saved";        // kind
inline constexpr char kChangeSettings[] = "changeSettings"; // id, values

// One message with its length in front.
QByteArray Frame(const QCborMap& message);

// Collects bytes and gives whole messages; Failed once anything arrived
// that is not a message within the limit, after which it gives nothing.
class TMessageReader {
public:
    explicit TMessageReader(qint32 limit) : limit_(limit) {}
    void Append(const QByteArray& bytes) { buffer_ += bytes; }
    // The next whole message, if one has arrived.
    std::optional<QCborMap> Next();
    bool Failed() const { return failed_; }

private:
    qint32 limit_;
    QByteArray buffer_;
    qsizetype offset_ = 0;
    bool failed_ = false;
};

QString TypeOf(const QCborMap& message);

QCborMap EncodeRunStates(const TRunStates& states);
TRunStates DecodeRunStates(const QCborMap& message);

QCborMap EncodeCommand(qint64 id, const TSessionCommand& command);
// Empty for a command kind this build does not know.
std::optional<TSessionCommand> DecodeCommand(const QCborMap& message);

QCborMap EncodeAnswer(qint64 id, const TCommandAnswer& answer);
TCommandAnswer DecodeAnswer(const QCborMap& message);

// Empty for a kind this build does not know.
std::optional<TRecordKind> DecodeRecordKind(const QCborMap& message);
QCborMap EncodeRecordKind(const char* type, TRecordKind kind);

struct THistoryLine {
    QString Text;
    bool IsError = false;
};
// Lines are numbered from the instance's start, so that a window attaching
// again to the same instance shows none twice.
QCborMap EncodeLines(qint64 first, const QList<THistoryLine>& lines);
QList<THistoryLine> DecodeLines(const QCborMap& message, qint64* first);

QCborMap EncodeSettings(const char* type, const QMap<QString, QString>& values);
QMap<QString, QString> DecodeSettingValues(const QCborMap& message);

} // namespace attach
