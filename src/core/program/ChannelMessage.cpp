/*
 * Turns the messages exchanged between two instances into fixed-size byte frames and back, and
 * words the answers to them. Each frame opens with a four-byte tag that tells its kind; requests
 * without parameters are padded to the same length as a message. Encoding and decoding use the
 * same offsets and must change together. The texts start from the same message: CommandText names
 * the command, and RefusalText picks the sentence around that name. Nothing here keeps state
 * between calls.
 */
#include "core/program/ChannelMessage.h"

#include "core/engine/jobs/Messages.h"

#include <QtEndian>

#include <cstring>

namespace {

// This tag and the next one both carry a message; which of the two is used holds the Wait flag, so
// the flag takes no byte of its own.
constexpr char kTag[4] = {'Q', 'V', 'M', '1'};
constexpr char kWaitedTag[4] = {'Q', 'V', 'M', 'W'};
constexpr char kQueryTag[4] = {'Q', 'V', 'M', 'Q'};
constexpr char kShowTag[4] = {'Q', 'V', 'M', 'S'};
constexpr char kAttachTag[4] = {'Q', 'V', 'M', 'A'};

QByteArray TagFrame(const char (&tag)[4])
{
    // The length is given because the tag arrays have no closing zero byte for QByteArray to stop
    // at. 4 tag bytes and 24 - 4 = 20 zeros make the frame.
    return QByteArray(tag, 4) + QByteArray(kChannelFrameSize - 4, '\0');
}

} // namespace

QByteArray ShowRequestFrame()
{
    return TagFrame(kShowTag);
}

QByteArray QueryRequestFrame()
{
    return TagFrame(kQueryTag);
}

QByteArray AttachRequestFrame()
{
    return TagFrame(kAttachTag);
}

QByteArray EncodeChannelFrame(const TChannelMessage& message)
{
    QByteArray frame(kChannelFrameSize, '\0');
    char* data = frame.data();
    memcpy(data, message.Wait ? kWaitedTag : kTag, 4);
    // The byte order is fixed, so the frame does not depend on the machine. The fields lie at 4, 8
    // and 16 and end at 24, the frame size: WParam 5 puts byte 05 at offset 8 and zeros up to 15.
    qToLittleEndian<qint32>(message.Message, data + 4);
    qToLittleEndian<qint64>(message.WParam, data + 8);
    qToLittleEndian<qint64>(message.LParam, data + 16);
    return frame;
}

std::optional<TChannelMessage> DecodeChannelFrame(const QByteArray& frame)
{
    // The size comes first: the reads below reach up to byte 24 and check nothing more.
    if (frame.size() != kChannelFrameSize)
        return std::nullopt;
    const char* data = frame.constData();
    TChannelMessage message;
    // Query, show and attach frames match neither tag and give an empty result, so a reader has to
    // recognise them before it decodes.
    if (memcmp(data, kWaitedTag, 4) == 0)
        message.Wait = true;
    else if (memcmp(data, kTag, 4) != 0)
        return std::nullopt;
    message.Message = qFromLittleEndian<qint32>(data + 4);
    message.WParam = qFromLittleEndian<qint64>(data + 8);
    message.LParam = qFromLittleEndian<qint64>(data + 16);
    // Only the message number is checked here; the two parameters pass on as they came.
    if (!msg::IsKnown(message.Message))
        return std::nullopt;
    return message;
}

bool IsAccepting(TChannelAnswer answer)
{
    return answer == TChannelAnswer::Accepted || answer == TChannelAnswer::AcceptedWithoutClose;
}

QString RefusalText(TChannelAnswer answer, const TChannelMessage& message)
{
    const QString command = CommandText(message.Message, message.WParam, message.LParam);
    // A text does not mean a refusal: AcceptedWithoutClose has one too, though IsAccepting is true
    // for it. NoWindow gives an empty text although nothing was accepted.
    switch (answer) {
    case TChannelAnswer::Accepted:
        break;
    case TChannelAnswer::AcceptedWithoutClose:
        return ServiceCloseText(command, true);
    case TChannelAnswer::ServiceStays:
        return ServiceCloseText(command, false);
    case TChannelAnswer::Ending:
        return QStringLiteral("Кворвандел завершает работу: команда %1 не принята.").arg(command);
    case TChannelAnswer::NoSuchExchange:
        return NoSuchExchangeText(command, message.WParam);
    case TChannelAnswer::NoWindow:
        break;
    }
    return {};
}

QString NoSuchExchangeText(const QString& command, qint64 exchangeId)
{
    return QStringLiteral("Ошибка! Команда %1 не выполнена: обмена с кодом %2 нет в базе настроек.")
        .arg(command)
        .arg(exchangeId);
}

QString ServiceCloseText(const QString& command, bool jobTaken)
{
    // The first word matters: TAppCore::TakeCommand writes a line that starts with "Ошибка!" as an
    // error and another one as a warning.
    if (jobTaken)
        return QStringLiteral("Команда %1 выполняется, но служба после неё не закрывается: службу останавливают "
                              "командой «systemctl stop quorvandel».")
            .arg(command);
    return QStringLiteral("Ошибка! Команда %1 не выполнена: служба не закрывается по команде, её останавливают "
                          "командой «systemctl stop quorvandel».")
        .arg(command);
}

QString CommandText(int message, qint64 wParam, qint64 lParam)
{
    // Only the value 1 asks for the close; another value adds nothing. Read with 5 and 1 gives
    // "/READ 5 /CLOSE".
    const QString close = lParam == 1 ? QStringLiteral(" /CLOSE") : QString();
    switch (message) {
    case msg::Read: return QStringLiteral("/READ %1").arg(wParam) + close;
    case msg::Write: return QStringLiteral("/WRITE %1").arg(wParam) + close;
    case msg::ReadWrite: return QStringLiteral("/READ_WRITE %1").arg(wParam) + close;
    case msg::AllRead: return QStringLiteral("/ALL_READ") + close;
    case msg::AllWrite: return QStringLiteral("/ALL_WRITE") + close;
    case msg::AllReadWrite: return QStringLiteral("/ALL_READ_WRITE") + close;
    case msg::Close: return QStringLiteral("/CLOSE");
    // Four hexadecimal digits, filled with zeros on the left: message 65 gives "$0041".
    default: return QStringLiteral("сообщение $%1").arg(message, 4, 16, QChar(u'0'));
    }
}
