#include "core/engine/contents/ReceivedListText.h"

#include <gtest/gtest.h>

namespace {

struct TLineCase {
    const char* line;
    const char* file; // nullptr: the line does not read
    QDateTime modified;
    qint64 size;
};

// Takes the day before the month, in the order of the text, so that a case can be compared with
// its line at a glance.
const QDateTime At(int d, int mo, int h, int mi, int s)
{
    return QDateTime(QDate(2026, mo, d), QTime(h, mi, s));
}

} // namespace

TEST(ReceivedListText, LinesReadAsWindowsPeersWriteThem)
{
    // The name may itself hold a semicolon, so the last two separators count: "x;y.txt;06.03.2026
    // 01:02:03; 4 " gives the name "x;y.txt" and the size 4. A date without a time means midnight,
    // "/" becomes "\", and 5000000000 needs more than 32 bits.
    const TLineCase cases[] = {
        {"a.txt;05.03.2026 09:01:02;10", "a.txt", At(5, 3, 9, 1, 2), 10},
        {"a.txt;5.3.2026 9:01:02;10", "a.txt", At(5, 3, 9, 1, 2), 10},
        {"docs\\b.ert;05.03.2026 23:59:59;0", "docs\\b.ert", At(5, 3, 23, 59, 59), 0},
        {"docs/b.ert;05.03.2026 10:00:00;1", "docs\\b.ert", At(5, 3, 10, 0, 0), 1},
        {"midnight.txt;06.03.2026;3", "midnight.txt", At(6, 3, 0, 0, 0), 3},
        {"x;y.txt;06.03.2026 01:02:03; 4 ", "x;y.txt", At(6, 3, 1, 2, 3), 4},
        {"big.iso;06.03.2026 01:02:03;5000000000", "big.iso", At(6, 3, 1, 2, 3), 5000000000},
        {"a.txt;31.02.2026 10:00:00;1", nullptr, {}, 0},
        {"a.txt;05.03.2026 25:00:00;1", nullptr, {}, 0},
        {"a.txt;05.03.2026 10:00:00;1.5", nullptr, {}, 0},
        {"a.txt;05.03.2026 10:00:00;", nullptr, {}, 0},
        {"a.txt;05.03.2026 10:00:00", nullptr, {}, 0},
        {";05.03.2026 10:00:00;1", nullptr, {}, 0},
        {"a.txt;yesterday;1", nullptr, {}, 0},
    };
    for (const TLineCase& c : cases) {
        const std::optional<TFileShot> shot = ParseReceivedListLine(QString::fromUtf8(c.line));
        if (!c.file) {
            EXPECT_FALSE(shot) << c.line;
            continue;
        }
        // Must stop the test on failure, since the lines below dereference the optional.
        ASSERT_TRUE(shot) << c.line;
        EXPECT_EQ(shot->file, QString::fromUtf8(c.file)) << c.line;
        EXPECT_EQ(shot->modified, c.modified) << c.line;
        EXPECT_EQ(shot->size, c.size) << c.line;
    }
}

TEST(ReceivedListText, WrittenListReadsBackLineByLine)
{
    const QList<TFileShot> files = {{"a.txt", At(5, 3, 9, 1, 2), 10},
                                    {"docs\\Отчёт.ert", At(6, 3, 0, 0, 0), 0}};
    const QString text = FormatReceivedList(files);
    // The line break stands between lines and not after the last one, so the split below gives two
    // parts and no empty third.
    EXPECT_EQ(text, QStringLiteral("a.txt;05.03.2026 09:01:02;10\r\ndocs\\Отчёт.ert;06.03.2026 00:00:00;0"));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    const std::optional<TFileShot> second = ParseReceivedListLine(lines[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->file, files[1].file);
    EXPECT_EQ(second->modified, files[1].modified);
}
