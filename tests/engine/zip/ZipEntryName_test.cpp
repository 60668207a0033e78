/*
 * Checks the rules for zip entry names in both directions: stored bytes to text, text to a path
 * below the target folder, and text back to bytes for an archive. Each test stands alone, with no
 * fixture or shared state. EncodeText supplies the CP866 bytes that both the decoding and the
 * encoding tests compare against.
 */
#include "core/engine/zip/ZipEntryName.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

TEST(ZipEntryName, SafeExtractPathKeepsNamesInsideTheTarget)
{
    // A ".." part refuses the whole name even where it would resolve inside the target:
    // "a\..\b.txt" would come to /t/b.txt, yet gives an empty path.
    const struct {
        const char* stored;
        const char* expected; // empty: refused
    } cases[] = {
        {"a.txt", "/t/a.txt"},
        {"Inj\\docs\\a.txt", "/t/Inj/docs/a.txt"},
        {"Inj/docs/a.txt", "/t/Inj/docs/a.txt"},
        {".\\a\\.\\b.txt", "/t/a/b.txt"},
        {"a\\\\b.txt", "/t/a/b.txt"},
        {"..\\evil.txt", ""},
        {"a/../../evil.txt", ""},
        {"a\\..\\b.txt", ""},
        {"..", ""},
        {"/etc/passwd", ""},
        {"\\Windows\\win.ini", ""},
        {"\\\\server\\share\\x", ""},
        {"C:\\boot.ini", ""},
        {"c:evil.txt", ""},
        {"a.txt:stream", ""},
        {"", ""},
        {".\\", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeExtractPath("/t/", QString::fromUtf8(c.stored)), QString::fromUtf8(c.expected)) << c.stored;
    // The NUL is joined on as a QChar because a const char* row in the table would end at it.
    EXPECT_TRUE(SafeExtractPath("/t", QStringLiteral("a") + QChar(0) + "b").isEmpty());
    EXPECT_EQ(SafeExtractPath("/t", QStringLiteral("Логи\\Журнал.txt")), QStringLiteral("/t/Логи/Журнал.txt"));
}

TEST(ZipEntryName, DecodesByFlagThenUtf8ThenLegacyCodePage)
{
    const QString russian = QStringLiteral("Отчёт.txt");
    EXPECT_EQ(DecodeEntryName(russian.toUtf8(), true), russian);
    // Info-ZIP on Linux writes UTF-8 without the flag.
    EXPECT_EQ(DecodeEntryName(russian.toUtf8(), false), russian);
    // The first CP866 byte here, 0x8E, cannot start a UTF-8 sequence, so the UTF-8 attempt fails
    // and the legacy page is used.
    EXPECT_EQ(DecodeEntryName(EncodeText(russian, "CP866"), false), russian);
    EXPECT_EQ(DecodeEntryName("plain/name.txt", false), QStringLiteral("plain/name.txt"));
    // Broken bytes never fail: they are replaced.
    EXPECT_FALSE(DecodeEntryName("\xFF\xFE", true).isEmpty());
}

TEST(ZipEntryName, EncodesCp866WhenPossibleElseUtf8)
{
    const TEncodedEntryName russian = EncodeEntryName(QStringLiteral("Журнал.txt"));
    EXPECT_FALSE(russian.utf8);
    EXPECT_EQ(russian.bytes, EncodeText(QStringLiteral("Журнал.txt"), "CP866"));
    // CP866 has no euro sign, and that one character moves the whole name to UTF-8, Cyrillic
    // letters included.
    const TEncodedEntryName euro = EncodeEntryName(QStringLiteral("Счёт €.txt"));
    EXPECT_TRUE(euro.utf8);
    EXPECT_EQ(euro.bytes, QStringLiteral("Счёт €.txt").toUtf8());
    EXPECT_FALSE(EncodeEntryName("a.txt").utf8);
}

TEST(ZipEntryName, PartsOfAName)
{
    EXPECT_EQ(NormalizeEntryName("Inj/docs/a.txt"), QStringLiteral("Inj\\docs\\a.txt"));
    EXPECT_EQ(EntryPathPart("Inj/docs/a.txt"), QStringLiteral("Inj\\docs\\"));
    EXPECT_EQ(EntryFileName("Inj\\docs\\a.txt"), QStringLiteral("a.txt"));
    EXPECT_EQ(EntryPathPart("a.txt"), QString());
    EXPECT_EQ(EntryFileName("a.txt"), QStringLiteral("a.txt"));
}
