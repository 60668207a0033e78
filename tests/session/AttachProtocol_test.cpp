/*
 * Checks the attach messages from encoding to decoding. A CBOR map is framed with a four-byte
 * length, TMessageReader collects bytes until a whole message is there, and the decoders turn its
 * map back into structures. Broken framing ends the reader for good, while a bad field inside a
 * valid map costs only that field or makes the decoder return nothing.
 */
#include "core/session/AttachProtocol.h"

#include <QCborArray>
#include <QCborValue>
#include <gtest/gtest.h>

using namespace attach;

namespace {

// Messages arrive in any cut of the byte stream, and only whole ones come out.
TEST(AttachProtocolTest, MessagesComeOutWholeWhateverTheCutsOfTheStream)
{
    TRunStates states;
    states.Send = {3, 7};
    states.GD = {2};
    states.TransferStates.insert({TRunKind::Send, 7}, "1,0 МБ из 2,0 МБ");
    const QByteArray stream = Frame(EncodeRunStates(states)) + Frame(EncodeLines(41, {{"12:00:00[Склад] - строка", true}}));
    // Covers every cut that leaves both parts non-empty, including those inside a length prefix
    // and the one exactly between the two messages.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        TMessageReader reader(kMaxServerMessage);
        reader.Append(stream.left(cut));
        QList<QCborMap> got;
        while (auto message = reader.Next())
            got << *message;
        reader.Append(stream.mid(cut));
        while (auto message = reader.Next())
            got << *message;
        ASSERT_EQ(got.size(), 2) << "cut at " << cut;
        EXPECT_FALSE(reader.Failed());
        EXPECT_EQ(DecodeRunStates(got[0]), states);
        qint64 first = 0;
        const QList<THistoryLine> lines = DecodeLines(got[1], &first);
        // The number of the first line travels with the lines.
        EXPECT_EQ(first, 41);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].Text, "12:00:00[Склад] - строка");
        EXPECT_TRUE(lines[0].IsError);
    }
}

TEST(AttachProtocolTest, WhatIsNoMessageWithinTheLimitFailsTheReader)
{
    // The reader below allows 1024 bytes: 0x401 is 1025, one too many, and ffffffff is -1 as a
    // signed length.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"over the limit", QByteArray::fromHex("00000401") + QByteArray(1025, 'x')},
        {"a negative length", QByteArray::fromHex("ffffffff")},
        {"a zero length", QByteArray::fromHex("00000000")},
        {"not CBOR", QByteArray::fromHex("00000002") + "\xff\xff"},
        {"CBOR, but no map", QByteArray::fromHex("00000001") + QCborValue(5).toCbor()},
    };
    for (const auto& c : cases) {
        TMessageReader reader(1024);
        reader.Append(c.bytes);
        EXPECT_FALSE(reader.Next()) << c.what;
        // Next also returns nothing for a message that is merely incomplete; only Failed tells the
        // two apart.
        EXPECT_TRUE(reader.Failed()) << c.what;
        // Nothing more after a failure, even a good message.
        reader.Append(Frame(QCborMap{{QStringLiteral("t"), QStringLiteral("ending")}}));
        EXPECT_FALSE(reader.Next()) << c.what;
    }
}

// Fields of the wrong type or range from a peer are left out, never trusted.
TEST(AttachProtocolTest, DecodersTakeOnlyWhatFits)
{
    // A string, a fraction and 2^40, which does not fit an int, drop out of the list, leaving 1
    // and 4. Of the transfers only the one with kind 1 and id 4 remains: 9 is no run kind and 5 is
    // no array.
    const QCborMap states{{QStringLiteral("send"), QCborArray{1, "x", 1.5, qint64(1) << 40, 4}},
                          {QStringLiteral("transfer"), QCborArray{QCborArray{9, 1, "far"}, QCborArray{1, 4, "ok"}, 5}}};
    const TRunStates decoded = DecodeRunStates(states);
    EXPECT_EQ(decoded.Send, (QList<int>{1, 4}));
    EXPECT_EQ(decoded.TransferStates.size(), 1);
    EXPECT_EQ(decoded.TransferState(TRunKind::Send, 4), "ok");

    EXPECT_FALSE(DecodeCommand(QCborMap{{QStringLiteral("kind"), 99}}));
    // A number sent as a string is refused, not converted.
    EXPECT_FALSE(DecodeCommand(QCborMap{{QStringLiteral("kind"), "0"}}));
    const TSessionCommand command{TSessionCommandKind::ReceiveThenSend, 12, 0, true};
    EXPECT_EQ(DecodeCommand(EncodeCommand(5, command)), command);
    EXPECT_FALSE(DecodeRecordKind(QCborMap{{QStringLiteral("kind"), -1}}));
}

} // namespace
