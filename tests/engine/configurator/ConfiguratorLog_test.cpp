/*
 * Checks how the outcome of a run is judged from the log 1C leaves behind. Table cases write a log
 * in CP1251, call CheckConfiguratorLog and compare its verdict and the exact lines it puts into
 * the recording job. The verdict depends on the variant and the number of codes, while the two
 * show settings govern which lines are reported. ExtractExchangeErrors, which turns error lines
 * into messages, is tested on plain strings at the end.
 */
#include "RecordingJob.h"

#include "TestSupport.h"
#include "core/engine/configurator/ConfiguratorLog.h"
#include "core/engine/configurator/ParameterFile.h"
#include "platform/CodePage.h"

#include <QDir>

using namespace testsupport;

namespace {

// Failed comparisons print a std::string as readable text.
std::string S(const QString& text)
{
    return text.toStdString();
}

// Compared letter for letter, so it must be spelled as the program writes it.
const QString FoundError = QStringLiteral("Ошибка! Найдено соообщение об ошибке в логе 1С.");

struct TLogCase {
    const char* name;
    TConfiguratorVariant variant;
    int codes;
    const char* log;
    bool showConfMsg;
    bool errorsOnly;
    // The verdict and the reported lines are separate results: "ReceiveSeveralCodesGoesOn" reports
    // an error and still returns true.
    bool expected;
    QList<TRecordedLine> lines;
};

// The TEST_F tests share this class but have no parameter, so they must not call GetParam.
class ConfiguratorLogTest : public SandboxTest, public ::testing::WithParamInterface<TLogCase> {
protected:
    QString WriteLog(const QByteArray& text)
    {
        // The log is written as run.log but the caller gets run.prm: CheckConfiguratorLog is given
        // the parameter file and looks for the log beside it under the same base name.
        WriteFile(Path("run.log"), text);
        return Path("run.prm");
    }
    TRecordingJob job_;
};

// In a log line the sixth field is the event, the seventh the text and the eighth the object. Here
// the begin line names K1 and the error line gives "Нет связи" and "K1", which makes the message
// "Для ИБ "K1" обнаружена ошибка "Нет связи; K1"!".
const char* const UplError =
    "1;2;3;4;5;DistUplBeg;;K1\r\n1;2;3;4;5;DistUplErr;Нет связи;K1\r\n1;2;3;4;5;DistUplFail\r\n";

TEST_P(ConfiguratorLogTest, JudgesTheLog)
{
    const TLogCase& c = GetParam();
    job_.settings.SetShowConfMsg(c.showConfMsg);
    job_.settings.SetConfErrOnlyShow(c.errorsOnly);
    const QString prm = WriteLog(EncodeText(QString::fromUtf8(c.log), "CP1251"));
    EXPECT_EQ(CheckConfiguratorLog(job_, c.variant, prm, c.codes), c.expected);
    EXPECT_EQ(job_.Lines(), c.lines);
}

// A receive for one code needs DistUplSuc and no DistUplFail; with several codes a missing success
// is reported but does not fail it. A send for several codes passes once one DistDnldSuc is there,
// even beside a failure. An archive run needs no success line and fails on its error line. Listing
// single errors on receive takes both show settings, on send the errors-only setting is enough.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConfiguratorLogTest,
    ::testing::Values(
        TLogCase{"ReceiveSuccess", TConfiguratorVariant::Receive, 1, "a;b;c;d;e;DistUplSuc\r\n", false, false, true, {}},
        TLogCase{"ReceiveSuccessAndFailure", TConfiguratorVariant::Receive, 1, "x;;;;;DistUplSuc\r\nx;;;;;DistUplFail\r\n",
                 false, false, false, {{FoundError, true}}},
        TLogCase{"ReceiveWithoutSuccess", TConfiguratorVariant::Receive, 1, "x;;;;;DistUplBeg;;K1\r\n", false, false,
                 false, {{FoundError, true}}},
        TLogCase{"ReceiveSeveralCodesGoesOn", TConfiguratorVariant::Receive, 3, "x;;;;;DistUplBeg;;K1\r\n", false,
                 false, true, {{FoundError, true}}},
        TLogCase{"ReceiveErrorsOnly", TConfiguratorVariant::Receive, 1, UplError, true, true, false,
                 {{"Для ИБ \"K1\" обнаружена ошибка \"Нет связи; K1\"!", true}, {FoundError, true}}},
        TLogCase{"ReceiveErrorsOnlyNeedsShow", TConfiguratorVariant::Receive, 1, UplError, false, true, false,
                 {{FoundError, true}}},
        TLogCase{"ReceiveShowsWholeLog", TConfiguratorVariant::Receive, 1, "x;;;;;DistUplSuc;Готово", true, false, true,
                 {{"\r\n\r\nx;;;;;DistUplSuc;Готово"}}},
        TLogCase{"ReceiveCaseMatters", TConfiguratorVariant::Receive, 1, "x;;;;;distuplsuc", false, false, false,
                 {{FoundError, true}}},
        TLogCase{"SendOneCodeFailure", TConfiguratorVariant::Send, 1, "x;;;;;DistDnldSuc\r\nx;;;;;DistDnldFail", false,
                 false, false, {{FoundError, true}}},
        TLogCase{"SendSeveralCodesPartly", TConfiguratorVariant::Send, 2, "x;;;;;DistDnldFail\r\nx;;;;;DistDnldSuc",
                 false, false, true, {}},
        TLogCase{"SendSeveralCodesNone", TConfiguratorVariant::Send, 2, "x;;;;;DistDnldFail", false, false, false,
                 {{FoundError, true}}},
        TLogCase{"SendErrorsOnlyWithoutShow", TConfiguratorVariant::Send, 1,
                 "x;;;;;DistDnldBeg;;K2\r\nx;;;;;DistDnlErr;Диск полон;K2", false, true, false,
                 {{"Для ИБ \"K2\" обнаружена ошибка \"Диск полон; K2\"!", true}, {FoundError, true}}},
        TLogCase{"ArchiveClean", TConfiguratorVariant::Archive, 1, "x;;;;;UnloadOk", false, false, true, {}},
        TLogCase{"ArchiveError", TConfiguratorVariant::Archive, 1, "x;;;;;UpDownDnldErr;Ошибка записи;/arc/a.zip",
                 true, true, false, {{"Обнаружена ошибка \"Ошибка записи; /arc/a.zip\"!", true}, {FoundError, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfiguratorLogTest, MissingLogFails)
{
    EXPECT_FALSE(CheckConfiguratorLog(job_, TConfiguratorVariant::Archive, Path("none.prm"), 1));
    EXPECT_EQ(job_.Lines(), (QList<TRecordedLine>{
                                {"Ошибка! Лог-файл 1С не создан. Возможно, конфигуратор занят другой задачей.", true}}));
}

TEST_F(ConfiguratorLogTest, UnreadableLogFailsEvenWhereNoErrorMarkerWouldBeFound)
{
    // A folder under the log's name exists but cannot be read as a file. The Archive variant is
    // chosen because an empty text, having no error line, would pass there.
    ASSERT_TRUE(QDir().mkpath(Path("run.log")));
    EXPECT_FALSE(CheckConfiguratorLog(job_, TConfiguratorVariant::Archive, Path("run.prm"), 1));
    ASSERT_EQ(job_.ErrorTexts().size(), 1);
    EXPECT_TRUE(job_.ErrorTexts()[0].startsWith(QStringLiteral("Ошибка! Не удалось прочитать лог-файл 1С")));
}

TEST_F(ConfiguratorLogTest, ReadsTheCodePageAndSurvivesBadBytesAndShortLines)
{
    // Showing the whole log makes the decoded text visible in the job's lines. The DistUplErr line
    // does not fail the run, since DistUplSuc is present and DistUplFail is not.
    job_.settings.SetShowConfMsg(true);
    // 0x98 has no character in CP1251; the lines have fewer than eight fields.
    const QByteArray log = "\xCE\xE1\xEC\xE5\xED;\x98\r\n;\r\n\r\nx;;;;;DistUplErr\r\nx;;;;;DistUplSuc\n";
    EXPECT_TRUE(CheckConfiguratorLog(job_, TConfiguratorVariant::Receive, WriteLog(log), 1));
    ASSERT_EQ(job_.Lines().size(), 1);
    EXPECT_TRUE(job_.Lines()[0].Text.startsWith(QStringLiteral("\r\n\r\nОбмен;\uFFFD\r\n")));
}

TEST(ExtractExchangeErrors, NamesTheInfobaseOfTheLastBeginLine)
{
    struct TCase {
        TConfiguratorVariant variant;
        QString log;
        QString expected;
    };
    // An error is credited to the infobase of the nearest begin line above it, and to an empty
    // name if there is none. In the third case a lone \r ends a line just as \n does, and the
    // error line has no eighth field, which leaves "T1; ". In the send case "%1 %2" must come
    // through unchanged, although it looks like placeholders of QString::arg.
    const TCase cases[] = {
        {TConfiguratorVariant::Receive, "0;1;2;3;4;DistUplBeg;x;K\r\n0;1;2;3;4;DistUplErr;T;K",
         "Для ИБ \"K\" обнаружена ошибка \"T; K\"!"},
        {TConfiguratorVariant::Receive, "0;1;2;3;4;DistUplErr;T;K", "Для ИБ \"\" обнаружена ошибка \"T; K\"!"},
        {TConfiguratorVariant::Receive,
         "0;1;2;3;4;DistUplBeg;;A\r0;1;2;3;4;DistUplErr;T1\r0;1;2;3;4;DistUplBeg;;B\n0;1;2;3;4;DistUplErr;T2;B",
         "Для ИБ \"A\" обнаружена ошибка \"T1; \"!\r\nДля ИБ \"B\" обнаружена ошибка \"T2; B\"!"},
        // The send's own codes only; a receive error line is not its business.
        {TConfiguratorVariant::Send,
         "0;1;2;3;4;DistDnldBeg;;S\r\n0;1;2;3;4;DistUplErr;U;S\r\n0;1;2;3;4;DistDnlErr;%1 %2;S",
         "Для ИБ \"S\" обнаружена ошибка \"%1 %2; S\"!"},
        {TConfiguratorVariant::Archive, "0;1;2;3;4;UpDownDnldErr;Нет места;/a.zip\r\n0;1;2;3;4;DistUplErr;x;y",
         "Обнаружена ошибка \"Нет места; /a.zip\"!"},
        {TConfiguratorVariant::Receive, "short\r\n;;\r\n\r\n", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(S(ExtractExchangeErrors(c.log, c.variant)), S(c.expected)) << S(c.log);
}

} // namespace
