#include "core/storage/OptionList.h"

#include <gtest/gtest.h>

namespace {

// Several keys are prefixes of others, such as AfterEvent, AfterEventSuc and AfterEventSucEdit, so
// a lookup that compared only the start of a line would return a neighbour's value.
const QString kEvents = BuildOptionList({
    {"BeforeEvent", "1"},      {"BeforeEventEdit", "  /usr/bin/backup --mode=full  "}, {"BeforeEventWait", "0"},
    {"AfterEvent", "10"},      {"AfterEventEdit", "echo done"},                        {"AfterEventWait", "1"},
    {"AfterEventSuc", "0"},    {"AfterEventSucEdit", ""},                              {"AfterEventSucWait", "0"},
    {"AfterEventFail", ""},    {"AfterEventFailEdit", "mail -s fail root"},            {"AfterEventFailWait", "1"},
});

TEST(OptionList, BuilderPutsCrLfBeforeEveryLine)
{
    EXPECT_EQ(BuildOptionList({{"Repair", "1"}, {"Pack", "0"}}), "\r\nRepair=1\r\nPack=0");
    EXPECT_EQ(BuildOptionList({}), "");
    EXPECT_EQ(kServiceOptionKeys.size(), 10);
    EXPECT_EQ(kServiceOptionKeys.first(), "Repair");
    EXPECT_EQ(kServiceOptionKeys.last(), "Pack");
    EXPECT_EQ(kEventOptionKeys.size(), 12);
    // With three keys for each event, in the order used in kEvents, the third group starts at
    // index 6.
    EXPECT_EQ(kEventOptionKeys.at(6), "AfterEventSuc");
    EXPECT_EQ(kEventOptionKeys.last(), "AfterEventFailWait");
}

TEST(OptionList, OptionFlag)
{
    // A flag is on when its value starts with 1. A missing key, a line without an equals sign and
    // an empty value all read as off, so callers get no error for malformed text.
    const struct {
        QString text;
        const char* name;
        bool expected;
    } cases[] = {
        {kEvents, "BeforeEvent", true},
        {kEvents, "AfterEvent", true},          // "10": only the first character counts
        {kEvents, "AfterEventSuc", false},
        {kEvents, "AfterEventFail", false},     // empty value
        {kEvents, "AfterEventWait", true},
        {"\r\n   Repair=1   \r\nPack=0", "Repair", true},   // lines are trimmed
        {"\tRepair=1\x01", "Repair", true},
        {"Repair=1\nPack=1\rReindex=1", "Reindex", true},  // lone LF and lone CR end lines
        {"\r\nRepair=0\r\nRepair=1", "Repair", false},      // the first matching line wins
        {"\r\nPack=0", "Repair", false},
        {"", "Repair", false},
        {"\r\nRepair", "Repair", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OptionFlag(c.text, c.name), c.expected) << c.name << " in " << c.text.toStdString();
}

TEST(OptionList, OptionValue)
{
    // A missing key and a key with an empty value both give an empty string, so a caller cannot
    // tell them apart from this result.
    const struct {
        QString text;
        const char* name;
        const char* expected;
    } cases[] = {
        {kEvents, "BeforeEventEdit", "/usr/bin/backup --mode=full"},   // "=" kept, outer spaces trimmed
        {kEvents, "AfterEvent", "10"},          // not confused by AfterEventEdit, ...Suc, ...Fail
        {kEvents, "AfterEventEdit", "echo done"},
        {kEvents, "AfterEventSucEdit", ""},
        {kEvents, "AfterEventFailEdit", "mail -s fail root"},
        {kEvents, "Missing", ""},
        {"", "BeforeEvent", ""},
        {"\r\nBeforeEventEdit=a\r\nBeforeEventEdit=b", "BeforeEventEdit", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OptionValue(c.text, c.name), c.expected) << c.name;
}

TEST(OptionList, DefaultListsHaveEveryOptionOff)
{
    const QString service = DefaultOptionList(kServiceOptionKeys);
    // The search covers key names as well as values, so it holds only while no service key
    // contains the digit 1.
    EXPECT_FALSE(service.contains('1'));
    for (const QString& key : kServiceOptionKeys) {
        EXPECT_FALSE(OptionFlag(service, key)) << key.toStdString();
        EXPECT_EQ(OptionValue(service, key), "0") << key.toStdString();
    }
    const QString events = DefaultOptionList(kEventOptionKeys);
    // Keys ending in Edit hold free text and start out empty; the others start as 0.
    for (const QString& key : kEventOptionKeys)
        EXPECT_EQ(OptionValue(events, key), key.endsWith("Edit") ? "" : "0") << key.toStdString();
}

TEST(OptionList, StripTrailingBackslashRemovesOneSeparator)
{
    // One forward slash is removed at most, so two become one and the root becomes an empty
    // string. A backslash stays, despite the function's name.
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/base/", "/srv/base"}, {"/srv/base//", "/srv/base/"}, {"/srv/base", "/srv/base"},
        {"/", ""}, {"", ""}, {"c:\\", "c:\\"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StripTrailingBackslash(in), out) << in;
    // An empty path turns into the root here, which restores what stripping "/" took away. A path
    // that already ends in a slash is returned unchanged, even with two of them.
    EXPECT_EQ(WithTrailingSeparator(""), "/");
    EXPECT_EQ(WithTrailingSeparator("/a"), "/a/");
    EXPECT_EQ(WithTrailingSeparator("/a/"), "/a/");
    EXPECT_EQ(WithTrailingSeparator("/a//"), "/a//");
}

TEST(OptionList, CodesAndTheirAddresses)
{
    EXPECT_FALSE(HasSeveralCodes(""));
    EXPECT_FALSE(HasSeveralCodes("001"));
    EXPECT_TRUE(HasSeveralCodes("001,002"));
    // Blank text must give a list with no elements; a plain QString::split would return one empty
    // string, which would count as a code.
    EXPECT_EQ(SplitCodes(""), QStringList());
    EXPECT_EQ(SplitCodes("  "), QStringList());
    EXPECT_EQ(SplitCodes(" 001 "), QStringList({"001"}));
    EXPECT_EQ(SplitCodes(" 001 , 002,003 "), QStringList({"001", "002", "003"}));

    // When several is true and the text has commas, code is a zero-based position: 2 picks the
    // third part even if the second is blank, and a position past the end gives an empty string.
    // When several is false the position is ignored, so code 1 on two addresses still gives the
    // first.
    const struct {
        const char* sendEmail;
        int code;
        bool several;
        const char* expected;
    } cases[] = {
        {" one@x.ru ", 0, false, "one@x.ru"},
        {" one@x.ru ", 2, true, "one@x.ru"},       // one address serves every code
        {"a@x.ru, , c@x.ru", 0, true, "a@x.ru"},
        {"a@x.ru, , c@x.ru", 1, true, ""},          // the middle code has no address
        {"a@x.ru, , c@x.ru", 2, true, "c@x.ru"},
        {", b@x.ru, c@x.ru", 0, true, ""},          // the leading separator keeps positions
        {", b@x.ru, c@x.ru", 1, true, "b@x.ru"},
        {"a@x.ru, b@x.ru", 3, true, ""},            // fewer addresses than codes
        {"a@x.ru, b@x.ru", 1, false, "a@x.ru"},
        {"", 0, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressForCode(c.sendEmail, c.code, c.several), c.expected) << c.sendEmail << " #" << c.code;
}

} // namespace
