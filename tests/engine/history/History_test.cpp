/*
 * Drives the program's history from a line of text to its files, its pane and the console, and
 * checks the helpers around it that delete old files, word file sizes and escape outside text. The
 * fixture fixes the time at 3 May 2011, 10:00, and the code page at CP1251, so file names and
 * bytes can be compared literally. A line given to ShowJobLine is read back on two sides: from the
 * files under Logs and from a recorder connected to the LineShown signal. The tests without the
 * fixture call free functions, the notifier and the sound player directly.
 */
#include "LineRecorder.h"
#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/engine/history/FileSize.h"
#include "core/engine/history/History.h"
#include "core/engine/history/OutsideText.h"
#include "core/storage/ProgramSettings.h"
#include "platform/CodePage.h"
#include "platform/Notifier.h"
#include "platform/SoundPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTest>

using namespace testsupport;

namespace {

class HistoryTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        settings_.SetSaveLog(true);
        settings_.SetCodePage("CP1251");
        history_ = std::make_unique<THistory>(settings_, Logs());
        // A functor connected without a context object is called directly in the emitting thread,
        // so shown_ is already filled when ShowJobLine returns and no event loop is needed.
        QObject::connect(history_.get(), &THistory::LineShown,
                         [this](const QString& line, bool isError) { shown_.Add({line, isError}); });
    }

    QString Logs() const { return Path("Logs"); }
    // Sorted by name, because tests compare whole lists and pick entries by index. A folder that
    // does not exist gives an empty list, which the "history off" case relies on.
    QStringList LogFiles() const { return QDir(Logs()).entryList(QDir::Files, QDir::Name); }
    QByteArray Log(const QString& name) const { return ReadFile(Logs() + "/" + name); }

    // Built with the fixture, before SetUp runs, so the history object is created under the fixed
    // time.
    TScopedVirtualClock clock_{QDateTime(QDate(2011, 5, 3), QTime(10, 0))};
    TProgramSettings settings_;
    std::unique_ptr<THistory> history_;
    TLineRecorder shown_;
};

} // namespace

TEST_F(HistoryTest, ErrorLineGoesToTheCategoryExchangeAndDayFiles)
{
    const QString line = "10:00:00[Склад/Опт] - Ошибка! Нет связи";
    EXPECT_EQ(history_->ShowJobLine(line, true, "FTP", "[7] Склад/Опт"), QString());
    // The category is put straight before the date, the label before it with an underscore. By
    // character code "2" sorts before "F" and "F" before "[", which gives this order.
    EXPECT_EQ(LogFiles(), (QStringList{"2011-05-03.txt", "FTP2011-05-03.txt", "[7] Склад_Опт_2011-05-03.txt"}));
    // The files mark an error with "!!!" and end lines with CR LF; the pane gets neither, as the
    // last check shows.
    const QByteArray expected = EncodeText("!!!" + line + "\r\n", "CP1251");
    EXPECT_EQ(expected.mid(3, 8), QByteArray("10:00:00"));
    // Offset 12 is 3 marks, 8 characters of time and the opening bracket. CP1251 uses one byte a
    // letter, so the 10 characters up to the closing bracket are 10 bytes.
    EXPECT_EQ(QByteArray::fromRawData(expected.constData() + 12, 10), EncodeText("Склад/Опт]", "CP1251"));
    for (const QString& file : LogFiles())
        EXPECT_EQ(Log(file), expected) << file.toStdString();
    // The pane gets the line itself, as an error.
    EXPECT_EQ(shown_.Lines(), (QList<TRecordedLine>{{line, true}}));
}

TEST_F(HistoryTest, LinesAreAppendedInTheCodePage)
{
    // "Склад" in CP1251.
    const QByteArray sklad("\xD1\xEA\xEB\xE0\xE4");
    // With neither category nor label the line goes to the day file alone.
    history_->ShowJobLine("Склад 1", false, {}, {});
    history_->ShowJobLine("Склад 2", false, {}, {});
    EXPECT_EQ(Log("2011-05-03.txt"), sklad + " 1\r\n" + sklad + " 2\r\n");
}

TEST_F(HistoryTest, WhichFilesALineReaches)
{
    struct Case {
        const char* name;
        bool saveLog;
        QString category, label;
        QStringList files;
    };
    const Case cases[] = {
        {"archive line: category, no label", true, "Arc", "", {"2011-05-03.txt", "Arc2011-05-03.txt"}},
        {"general line with a label", true, "", "[3] Банк", {"2011-05-03.txt", "[3] Банк_2011-05-03.txt"}},
        {"history off", false, "FTP", "[3] Банк", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder leaves just this case's files to be listed, and makes the history
        // create the folder again.
        QDir(Logs()).removeRecursively();
        shown_.Clear();
        // The history object is not rebuilt between cases, so the expected result holds only if it
        // looks at this setting on each call.
        settings_.SetSaveLog(c.saveLog);
        EXPECT_EQ(history_->ShowJobLine("строка", false, c.category, c.label), QString());
        EXPECT_EQ(LogFiles(), c.files);
        // The pane shows the line even when saving is off.
        EXPECT_EQ(shown_.Lines(), QList<TRecordedLine>{TRecordedLine("строка")});
    }
}

TEST_F(HistoryTest, CleanedLabelsMakePlainFileNames)
{
    // Each character that Windows forbids in file names becomes one underscore, so the length
    // stays the same. Dots are kept: without separators "../../etc" is just the plain name
    // ".._.._etc".
    const std::pair<QString, QString> cases[] = {
        {"[7] Склад/Опт", "[7] Склад_Опт"},
        {"[1] a\\b:c*d?e\"f<g>h|i", "[1] a_b_c_d_e_f_g_h_i"},
        {"[2] ../../etc", "[2] .._.._etc"},
        {"[3] Обычное имя", "[3] Обычное имя"},
    };
    for (const auto& [label, cleaned] : cases)
        EXPECT_EQ(CleanHistoryLabel(label), cleaned);
    history_->ShowJobLine("x", false, {}, "[2] ../../etc");
    EXPECT_TRUE(QFile::exists(Logs() + "/[2] .._.._etc_2011-05-03.txt"));
}

TEST_F(HistoryTest, AFileThatCannotBeOpenedIsReportedAndTheLineStillShown)
{
    QDir().mkpath(Logs());
    // A folder where the day file should be.
    QDir().mkpath(Logs() + "/2011-05-03.txt");
    // ShowJobLine hands a file failure back as text, empty on success, instead of throwing, so one
    // blocked file stops neither the other file nor the pane.
    const QString failure = history_->ShowJobLine("строка", false, "FTP", {});
    EXPECT_TRUE(failure.startsWith("Ошибка! Не удается открыть файл истории")) << failure.toStdString();
    EXPECT_TRUE(failure.contains("2011-05-03.txt"));
    // The other file got the line all the same.
    EXPECT_EQ(Log("FTP2011-05-03.txt"), QByteArray("\xF1\xF2\xF0\xEE\xEA\xE0\r\n"));
    EXPECT_EQ(shown_.Lines(), QList<TRecordedLine>{TRecordedLine("строка")});
    // The call beneath it meets the same blocked day file but throws, so direct callers must be
    // ready to catch.
    EXPECT_THROW(history_->AppendHistoryFiles("x", {}, {}), THistoryError);
}

TEST_F(HistoryTest, ConsoleEchoMarksErrorLines)
{
    history_->SetConsoleEcho(true);
    testing::internal::CaptureStdout();
    history_->ShowJobLine("обычная", false, {}, {});
    history_->ShowJobLine("Ошибка! плохая", true, {}, {});
    // The echo carries the same "!!!" mark as the files but ends its lines with a bare line feed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "обычная\n!!!Ошибка! плохая\n");
}

TEST_F(HistoryTest, DeleteOldFilesKeepsFilesUpToTheLimit)
{
    const QString temp = Path("TempFiles");
    const QDateTime now = Clock().Now();
    struct Case {
        QString file;
        int minutesOld;
        bool stays;
    };
    // With a limit of one hour a file of exactly 60 minutes stays and one of 61 goes. Subfolders
    // are searched, hidden files count too, and the extension plays no part.
    const Case cases[] = {
        {"a.txt", 59, true},
        {"b.txt", 60, true},
        {"c.txt", 61, false},
        {"sub/deeper/d.prm", 61, false},
        {"sub/e.log", 10, true},
        {".hidden", 120, false},
    };
    for (const Case& c : cases) {
        const QString path = temp + "/" + c.file;
        WriteFile(path, "x");
        QFile file(path);
        // Qt sets a file time only through an open file.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-60 * c.minutesOld), QFileDevice::FileModificationTime));
    }
    // The limit is in hours and is measured from the virtual clock. Against the real time these
    // files of 2011 would all be years old and none would stay.
    DeleteOldFiles(temp, 1);
    for (const Case& c : cases)
        EXPECT_EQ(QFile::exists(temp + "/" + c.file), c.stays) << c.file.toStdString();
    // Its single file is gone, but the emptied folder is left standing.
    EXPECT_TRUE(QFileInfo(temp + "/sub/deeper").isDir());

    // Fractional hours: half an hour.
    DeleteOldFiles(temp, 0.5);
    // 59 minutes is over the new limit of 30, while the 10 minutes of e.log are under it.
    EXPECT_FALSE(QFile::exists(temp + "/a.txt"));
    EXPECT_TRUE(QFile::exists(temp + "/sub/e.log"));

    // A folder that does not exist is passed over without an exception.
    DeleteOldFiles(Path("no-such-folder"), 1);
}

TEST_F(HistoryTest, OldHistoryFilesGoAfterTheirDays)
{
    const QDateTime now = Clock().Now();
    const std::pair<QString, int> files[] = {{"2011-04-02.txt", 31}, {"2011-04-04.txt", 29}};
    for (const auto& [name, days] : files) {
        WriteFile(Logs() + "/" + name, "x");
        QFile file(Logs() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addDays(-days), QFileDevice::FileModificationTime));
    }
    // 30 days are 720 hours: 31 days make 744 and go, 29 make 696 and stay. The age is the
    // modification time set above, not the date in the name.
    DeleteOldFiles(Logs(), 30 * 24);
    EXPECT_EQ(LogFiles(), QStringList{"2011-04-04.txt"});
}

TEST(FileSizeTest, SizeTextsForTheHistory)
{
    QTemporaryDir dir;
    struct Case {
        qint64 bytes;
        QString kilobytes, formatted;
    };
    // FileSizeText changes to kilobytes at 1024 bytes, FormatFileSize only above 5000. Both cut
    // the fraction off: 5001 / 1024 is 4.88 and gives 4, and 10239, one byte short of ten
    // kilobytes, gives 9.
    const Case cases[] = {
        {0, "0 Байт", "0 Байт"},
        {531, "531 Байт", "531 Байт"},
        {1023, "1023 Байт", "1023 Байт"},
        {1024, "1 КБайт", "1024 Байт"},
        {5000, "4 КБайт", "5000 Байт"},
        {5001, "4 КБайт", "4 КБайт"},
        {10240, "10 КБайт", "10 КБайт"},
        {10239, "9 КБайт", "9 КБайт"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::number(c.bytes));
        WriteFile(path, QByteArray(c.bytes, 'x'));
        EXPECT_EQ(FileSizeText(path), c.kilobytes) << c.bytes;
        EXPECT_EQ(FormatFileSize(path), c.formatted) << c.bytes;
    }
    // A missing file gives an empty text, which keeps it apart from an empty file with its "0
    // Байт".
    EXPECT_EQ(FileSizeText(dir.filePath("missing")), QString());
    EXPECT_EQ(FormatFileSize(dir.filePath("missing")), QString());
}

TEST(NotifierTest, WithoutATrayTheBalloonGoesToStandardError)
{
    TStandardErrorNotifier notifier;
    testing::internal::CaptureStderr();
    notifier.ShowBalloon("04.05.2026 09:00:00\r\nЗагрузка ИБ \"Склад\" выполнена!", "Кворвандел", 60,
                         TBalloonKind::Information);
    // The title leads, and the line break inside the text becomes one space, so a balloon takes
    // one line of the error stream.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Кворвандел: 04.05.2026 09:00:00 Загрузка ИБ \"Склад\" выполнена!\n");
}

TEST(SoundPlayerTest, FilesThatCannotBePlayedGiveSilence)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("garbage.wav"), "not a wave file at all");
    TSoundPlayer player;
    player.PlaySoundFile(dir.filePath("missing.wav"));
    player.PlaySoundFile(dir.filePath("garbage.wav"));
    player.PlaySoundFile(dir.path());
    // Qt loads the sound on a thread of its own and drops what that thread
    // still had to delete when the program ends during a load: the test ends
    // only once the load has failed.
    const QObject* effect = player.findChild<QObject*>();
    ASSERT_NE(effect, nullptr);
    const QMetaObject* meta = effect->metaObject();
    // The number of the Error status is looked up by name in the meta-object, so the test needs no
    // knowledge of the effect's class.
    const int failed = meta->enumerator(meta->indexOfEnumerator("Status")).keyToValue("Error");
    // qWaitFor keeps the event loop running, without which a status change sent from the loading
    // thread would not arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return effect->property("status").toInt() == failed; }, 10000));
}

TEST(VisibleControls, ControlCharactersBecomeEscapesAndLineBreaksIndent)
{
    const struct {
        QString raw;
        QString shown;
    } cases[] = {
        {"plain Склад\\Inj\\a.txt", "plain Склад\\Inj\\a.txt"},
        {"tab\tstays", "tab\tstays"},
        {QString("esc\x1B[2Jclear"), "esc\\x1B[2Jclear"},
        {QString("nul") + QChar(0) + "bell\a", "nul\\x00bell\\x07"},
        {"lone\rcarriage", "lone\\x0Dcarriage"},
        {QString("del\x7F") + QChar(0x9B) + "csi", "del\\x7F\\x9Bcsi"},
        {QString("sep") + QChar(0x2028) + "para" + QChar(0x2029), "sep\\u2028para\\u2029"},
        {"a.zip\r\n10:00:00[Склад] - Файл загружен", "a.zip\r\n    10:00:00[Склад] - Файл загружен"},
        {"unix\nbreak", "unix\n    break"},
        // The Configurator's log as it is copied in: blank lines stay blank.
        {"\r\n\r\nDistUplSuc\r\nend\r\n", "\r\n\r\n    DistUplSuc\r\n    end\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisibleControls(c.raw), c.shown) << c.raw.toStdString();
}

// An entry name with a line break and a forged time stamp is one history
// line in the files that travel to the peers, and the pane sees the same:
// its CR LF as escapes inside the line, its other controls too.
TEST_F(HistoryTest, ANameFromOutsideCannotForgeALine)
{
    const QString name = "a\r\n10:00:01[Склад] - Обмен успешно завершен\x1B[0m";
    const QString line = "10:00:00[Склад] - Извлекается файл в \"" + OneLine(name) + "\"...";
    EXPECT_EQ(history_->ShowJobLine(line, false, QString(), QString()), QString());
    // One written line ends in one line feed, so the split gives two parts: the line with its CR,
    // and an empty rest. A break let through from the name would give a third.
    const QList<QByteArray> written = Log("2011-05-03.txt").split('\n');
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0], EncodeText("10:00:00[Склад] - Извлекается файл в \"a\\r\\n10:00:01[Склад] - Обмен успешно "
                                     "завершен\\x1B[0m\"...\r",
                                     "CP1251"));
    EXPECT_EQ(written[1], "");
    ASSERT_EQ(shown_.Lines().size(), 1);
    EXPECT_FALSE(shown_.Texts()[0].contains(u'\n'));
    EXPECT_FALSE(shown_.Texts()[0].contains('\x1B'));
}

// An exchange name of 2,074 characters: its lines are filed under a
// shortened name, told apart by a hash, and this is said once.
TEST_F(HistoryTest, AnExchangeNameTooLongForAFileNameIsShortenedOnce)
{
    // 4 + 2070 characters, and since each "Ж" takes two bytes in UTF-8 the name would need 4144
    // bytes before the date is added.
    const QString label = "[7] " + QString(2070, u'Ж');
    for (const char* text : {"10:00:00[Ж] - Вход в процесс загрузки", "10:00:00[Ж] - Выход из процесса загрузки"})
        EXPECT_EQ(history_->ShowJobLine(text, false, QString(), label), QString());
    const QStringList files = LogFiles();
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    const QString own = files[1];
    // The file system's limit counts encoded bytes, not characters.
    EXPECT_LE(QFile::encodeName(own).size(), 255);
    EXPECT_TRUE(own.startsWith("[7] ЖЖЖ") && own.endsWith("_2011-05-03.txt")) << own.toStdString();
    EXPECT_EQ(own, HistoryLabelFileStem(label) + "_2011-05-03.txt");
    EXPECT_NE(HistoryLabelFileStem(label), HistoryLabelFileStem(label + u'Ж')) << "the hash tells them apart";
    const QString day = DecodeText(Log("2011-05-03.txt"), "CP1251");
    EXPECT_EQ(day.count("слишком длинное для имени файла"), 1) << day.toStdString();
    // Three line ends: the two job lines and the notice about the shortened name, which the day
    // file holds once as well.
    EXPECT_EQ(DecodeText(Log(own), "CP1251").count("\r\n"), 3);
    // A label that fits is merely cleaned and gets no hash.
    EXPECT_EQ(HistoryLabelFileStem("[7] Склад/Опт"), "[7] Склад_Опт");
}

TEST(OneLine, OutsideLineBreaksBecomeEscapes)
{
    EXPECT_EQ(OneLine("a.zip\r\n10:00:00[Склад] - Файл загружен"), "a.zip\\r\\n10:00:00[Склад] - Файл загружен");
    EXPECT_EQ(OneLine("lone\rcr and lone\nlf"), "lone\\rcr and lone\\nlf");
    // Backslashes already in the text are not doubled, so Windows paths stay readable.
    EXPECT_EQ(OneLine("Склад\\Inj\\a.txt"), "Склад\\Inj\\a.txt");
}
