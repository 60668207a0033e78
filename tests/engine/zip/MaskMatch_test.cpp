/*
 * Runs MatchesMask over a table of names and masks, which fixes its rules: case is ignored,
 * Cyrillic included, both slashes are equal, and a star also runs across folder separators.
 */
#include "core/engine/zip/MaskMatch.h"

#include <gtest/gtest.h>

TEST(MaskMatch, Table)
{
    // The dot is literal, so "*.*" does not take README. A "]" right after "[" belongs to the set,
    // and a set never closed matches nothing here. The last row has many stars and no final "c": a
    // matcher that retries each star against each position would take exponentially long.
    const struct {
        const char* name;
        const char* mask;
        bool matches;
    } cases[] = {
        {"a.txt", "*.txt", true},
        {"A.TXT", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        {"a.bak", "*.bak", true},
        {"Inj\\docs\\a.bak", "*.bak", true},
        {"Inj\\docs\\a.txt", "Inj\\*.*", true},
        {"Inj/docs/a.txt", "Inj\\*.*", true},
        {"quorvandellogs\\01.01.2024.txt", "quorvandellogs\\*.txt", true},
        {"quorvandellogs\\x.log", "quorvandellogs\\*.txt", false},
        {"README", "*.*", false},
        {"", "*", true},
        {"", "?", false},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abc", "a*c", true},
        {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false},
        {"file1.zip", "file[0-9].zip", true},
        {"fileA.zip", "file[0-9].zip", false},
        {"fileA.zip", "file[!0-9].zip", true},
        {"file5.zip", "file[^0-9].zip", false},
        {"b.txt", "[abc].txt", true},
        {"B.txt", "[abc].txt", true},
        {"d.txt", "[abc].txt", false},
        {"a.txt", "[abc.txt", false},
        {"]x", "[]]x", true},
        {"Отчёт.DOC", "отчёт.doc", true},
        {"ОТЧЁТ1.doc", "отчёт?.*", true},
        {"Бланк.txt", "[а-я]*.txt", true},
        {"Zapis.txt", "[а-я]*.txt", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.matches) << c.name << " ~ " << c.mask;
}
