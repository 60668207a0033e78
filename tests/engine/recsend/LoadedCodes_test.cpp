/*
 * Checks which peers are reported as not loaded, given a log put together from single event lines,
 * and how codes are quoted for a message. In the logs a DistUplBeg line names a peer, and the
 * events up to the next such line belong to it.
 */
#include "core/engine/jobs/LoadedCodes.h"

#include <gtest/gtest.h>

namespace {

// One log line with the event code in field 5 and its details in 6 and 7.
QString Line(const QString& event, const QString& code = {})
{
    // Fields count from zero: the empty one after the time is 2, so the event lands in 5 and the
    // code in 7.
    return QStringLiteral("20260504;09:00:00;;Конфигуратор;Распределенная ИБ;%1;текст;%2\r\n").arg(event, code);
}

struct TCase {
    const char* name;
    QString log;
    // Only these codes can be reported: 0B, refused in the third case but not listed, is left out.
    QStringList withArchive;
    QStringList notLoaded;
};

TEST(CodesNotLoaded, NamesThePeersWhoseArchiveDidNotLoad)
{
    const QString a = Line("DistUplBeg", "0A");
    const QString b = Line("DistUplBeg", "0B");
    const QString c = Line("DistUplBeg", "0C");
    const QString node = Line("DistUplNode");
    const QString err = Line("DistUplErr");
    const QString suc = Line("DistUplSuc");
    const QString fail = Line("DistUplFail");
    for (const TCase& t : {
             TCase{"all loaded", a + node + c + node + suc, {"0A", "0C"}, {}},
             TCase{"one refused", a + node + b + err + c + node + fail, {"0A", "0B", "0C"}, {"0B"}},
             TCase{"a peer that sent nothing", a + node + b + err + c + node + suc, {"0A", "0C"}, {}},
             TCase{"every load refused", a + err + b + err + c + err + fail, {"0A", "0C"}, {"0A", "0C"}},
             TCase{"cut off before the last", a + node, {"0A", "0C"}, {"0C"}},
             TCase{"per peer marks", a + suc + b + fail, {"0A", "0B"}, {"0B"}},
             TCase{"codes in other letter case", Line("DistUplBeg", "0a") + err + fail, {"0A"}, {"0A"}},
             TCase{"failed without naming anyone", fail, {"0A", "0C"}, {"0A", "0C"}},
             TCase{"nothing to load", a + err + fail, {}, {}},
         }) {
        EXPECT_EQ(CodesNotLoaded(t.log, t.withArchive), t.notLoaded) << t.name;
    }
}

TEST(QuotedCodes, QuotesAndJoins)
{
    EXPECT_EQ(QuotedCodes({"0A", "0C"}), "\"0A\", \"0C\"");
    EXPECT_EQ(QuotedCodes({}), "");
}

} // namespace
