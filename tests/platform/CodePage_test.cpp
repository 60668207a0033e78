#include "platform/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, CyrillicRoundTripInCp1251)
{
    const QString text = QStringLiteral("Склад №1: ёЁ");
    const QByteArray bytes = EncodeText(text, "CP1251");
    EXPECT_EQ(bytes, QByteArray("\xD1\xEA\xEB\xE0\xE4 \xB9\x31: \xB8\xA8"));
    EXPECT_EQ(DecodeText(bytes, "CP1251"), text);
}

TEST(CodePage, UnmappableAndInvalidNeverFail)
{
    // A character the code page lacks becomes "?".
    EXPECT_EQ(EncodeText(QStringLiteral("a€b😀c"), "CP866"), QByteArray("a?b?c"));
    // 0x98 has no meaning in CP1251: it is replaced, the rest survives.
    EXPECT_EQ(DecodeText(QByteArray("\xC0\x98\xC1"), "CP1251"), QStringLiteral("А\uFFFDБ"));
    EXPECT_TRUE(EncodeText(QString(), "CP1251").isEmpty());
}

TEST(CodePage, KnownNames)
{
    EXPECT_TRUE(IsKnownCodePage("CP1251"));
    EXPECT_TRUE(IsKnownCodePage("KOI8-R"));
    EXPECT_FALSE(IsKnownCodePage("NO-SUCH-CODEPAGE"));
}
