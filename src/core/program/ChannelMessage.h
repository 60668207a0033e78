#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// One message as it travels between two instances.
struct TChannelMessage {
    int Message = 0;
    qint64 WParam = 0;
    qint64 LParam = 0;
    // The sender waits for the command's jobs ("--wait").
    bool Wait = false;

    friend bool operator==(const TChannelMessage&, const TChannelMessage&) = default;
};

// The one byte that answers a frame.
enum class TChannelAnswer : char {
    Accepted = 'A',         // it will be carried out
    AcceptedWithoutClose = 'C', // the service carries out the job, but stays: it stops through systemctl
    ServiceStays = 'S',     // not taken: a close alone, which the service does not obey
    Ending = 'E',           // not taken: the instance is ending
    NoSuchExchange = 'N',   // not taken: the exchange it names does not exist
    NoWindow = 'W',         // not taken: a show request to an instance without a window
};
bool IsAccepting(TChannelAnswer answer);
// What a second start says on standard error about its command's answer;
// empty for a plain acceptance.
QString RefusalText(TChannelAnswer answer, const TChannelMessage& message);

// The lines of a refused command, the same in the history of the instance
// and on the standard error of the start that gave it.
QString NoSuchExchangeText(const QString& command, qint64 exchangeId);
QString ServiceCloseText(const QString& command, bool jobTaken);

// Tells a waiting sender the exit code of its command's jobs; callable from
// any thread, once.
using TChannelReply = std::function<void(int exitCode)>;

// A frame is the tag "QVM1" ("QVMW" when the sender waits), the message
// (32 bits) and the two parameters (64 bits each), little-endian: 24 bytes.
// A query is the tag "QVMQ" and 20 zero bytes, answered with UTF-8 text.
// A show request is the tag "QVMS" and 20 zero bytes, answered with one
// byte; an attach request the tag "QVMA" and 20 zero bytes, after which the
// connection carries the messages of AttachProtocol.h.
constexpr int kChannelFrameSize = 24;
QByteArray ShowRequestFrame();
QByteArray QueryRequestFrame();
QByteArray AttachRequestFrame();
QByteArray EncodeChannelFrame(const TChannelMessage& message);
// Empty for a frame of another size, a wrong tag or an unknown message.
std::optional<TChannelMessage> DecodeChannelFrame(const QByteArray& frame);

// A message as the command line that gives it reads: "/READ 5 /CLOSE".
QString CommandText(int message, qint64 wParam, qint64 lParam);
