/*
 * Runs archive jobs against a simulated Configurator in a sandbox folder and checks what a run
 * leaves behind: the dump, the history lines, the event commands run, the stored task and the
 * entry in the run lists. A test prepares the infobase, saves an ArchiveTask, passes its id to Run
 * and then reads the results back from disk and from host_, which records lines, balloons and
 * messages. Settings, simulator options and planted files have to be in place before Run. The
 * expected strings rest on a fixed start moment, 5 March 2024 14:07:09.005, so names and line
 * prefixes can be compared literally.
 */
#include "ArcFixture.h"

#include "core/archive/ArchiveFileName.h"
#include "core/engine/infobase/FreeInfobase.h"
#include "core/engine/jobs/Messages.h"
#include "core/engine/zip/ZipArchive.h"
#include "platform/CodePage.h"
#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace testsupport;

namespace {

// Joins with line breaks so that a failed check prints the history one entry per line.
std::string S(const QStringList& list)
{
    return list.join(u'\n').toStdString();
}

// An archive that cannot be opened yields an empty list, so a check for an entry fails in the
// ordinary way.
QStringList EntryNames(const QString& zipPath)
{
    TZipArchive zip;
    QStringList names;
    if (zip.Open(zipPath, TZipArchive::TMode::Read))
        for (const TZipEntry& entry : zip.Entries())
            names << entry.name;
    return names;
}

// "unzip -t" or "7z t": the exit code, -1 when the tool did not run.
int TestWithTool(const QString& tool, const QString& zipPath)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The two tools spell their test command differently: 7z takes the bare word "t", unzip the
    // option "-t".
    process.start(tool, tool == u"7z" ? QStringList{"t", zipPath} : QStringList{"-t", zipPath});
    // False both when the tool could not be started and when it ran longer than 30 seconds; the
    // QProcess destructor kills one still running.
    if (!process.waitForFinished(30000))
        return -1;
    // The exit code means nothing after a crash, so a crash also becomes -1 and cannot pass for 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Asking for all four also proves which ones stay silent: a success must not run AfterEventFail, a
// failure must not run AfterEventSuc. The order here is not the order of running.
const QStringList kAllEvents{"BeforeEvent", "AfterEventSuc", "AfterEvent", "AfterEventFail"};

} // namespace

TEST_F(ArcTest, LocalArchiveIsNamedFromTheMomentAndReadableByZipTools)
{
    REQUIRE_TOOL("unzip");
    REQUIRE_TOOL("7z");
    InitInfobase("ib", {"--user=Admin:pw"});
    ArchiveTask task = NewTask("ib");
    // The trailing slash must not appear doubled in the dump path expected below.
    task.ArcPath = Path("arc/daily/");
    task.ArcLogin = "Admin";
    task.ArcPsw = "pw";
    // Not zero, so that the reset to 0 checked at the end is visible.
    task.TryUsed = 2;
    // Freeing is asked for, but nobody is connected: nothing of it happens.
    task.AutoCloseOther = true;
    task.AutoClosePause = 30;
    task.HardFreeUsers = true;
    task.Event = RecordingEvents(kAllEvents);
    const int id = Save(task);
    // A run killed during its unload left its partial dump.
    QProcess gone;
    gone.start("true");
    ASSERT_TRUE(gone.waitForFinished());
    const QString killed = Path("arc/daily/" + TemporaryFileName(gone.processId(), "2024030414070905") + ".zip");
    WriteFile(killed, "PK");

    Run(id);

    EXPECT_FALSE(QFile::exists(killed));
    // The milliseconds are padded to two digits: 14:07:09.005 becomes 14-07-09_05.
    const QString dump = Path("arc/daily/2024-03-05_14-07-09_05.zip");
    EXPECT_EQ(FilesIn("arc/daily"), QStringList{"2024-03-05_14-07-09_05.zip"}) << "no partial dump is left";
    EXPECT_EQ(TestWithTool("unzip", dump), 0);
    EXPECT_EQ(TestWithTool("7z", dump), 0);
    // A zip that is valid but empty would satisfy both tools; this check would fail on it.
    EXPECT_TRUE(EntryNames(dump).contains("onec-sim.data"));
    EXPECT_FALSE(QFileInfo::exists(Path("ib/QuorvandelStop")));

    const QString script = Path("event.sh");
    // The list is compared whole and in order, so a line about a stop file, a pause or closed
    // handles would fail the test. That is how the freeing options set above are shown to have had
    // no effect.
    const QStringList expected{
        "Вход в процесс архивации ИБ.",
        "Выполняем команду \"\"" + script + "\" BeforeEvent\"...",
        "Создаем новую ИБ, т.к. по данному пути нет зарегестрированных ИБ",
        "Запускаем 1С для выгрузки данных [" + Path("ib") + "]...",
        "Файл выгрузки: \"" + dump + "\"",
        "Выполняем команду \"\"" + script + "\" AfterEventSuc\"...",
        "Выполняем команду \"\"" + script + "\" AfterEvent\"...",
        "Выход с процесса архивации ИБ.",
    };
    EXPECT_EQ(Texts(), expected) << S(Texts());
    EXPECT_TRUE(ErrorTexts().isEmpty()) << S(ErrorTexts());
    ASSERT_FALSE(host_->lines.IsEmpty());
    // Texts() gives the bare message; the host receives it with the time, the job mark and the
    // task's name in front.
    EXPECT_EQ(host_->lines.Texts().first(), "14:07:09[Арх][Архив ib] - Вход в процесс архивации ИБ.");
    EXPECT_EQ(EventsRun(), (QStringList{"BeforeEvent", "AfterEventSuc", "AfterEvent"}));

    // The parameter file asks for an exclusive unload to the partial name.
    const QDir temp(Path("TempFiles"));
    const QStringList prm = temp.entryList({"*.prm"});
    ASSERT_EQ(prm.size(), 1);
    // The parameter file is CP1251 text with CRLF line ends; the empty part after the last line
    // end is dropped.
    const QStringList lines = DecodeText(ReadFile(temp.filePath(prm.first())), "CP1251").split("\r\n", Qt::SkipEmptyParts);
    // Cutting the four characters of ".prm" leaves the base name that the log file must share, as
    // in x.prm and x.log.
    const QString base = temp.filePath(prm.first()).chopped(4);
    // 1C is told to write to the partial name, yet the folder held just the final name: the dump
    // gets that name after the unload.
    EXPECT_EQ(lines, (QStringList{"[General]", "UnloadData=1", "Output=" + base + ".log", "Quit=1", "[UnloadData]",
                                  "SharedMode=0", "UnloadToFile=" + PartialDumpPath(dump), "IncludeUserDef=1"}));

    ASSERT_EQ(host_->balloons.size(), 1);
    EXPECT_EQ(host_->balloons[0].Text, "05.03.2024 14:07:09\r\nАрхивация ИБ \"" + Path("ib") + "\" выполнена!");
    EXPECT_EQ(host_->balloons[0].Title, "Кворвандел");
    EXPECT_EQ(host_->balloons[0].Timeout, 60);
    EXPECT_EQ(host_->balloons[0].Kind, TBalloonKind::Information);
    // One message in total; the failing runs further down post none.
    EXPECT_EQ(host_->Messages(), QList<int>{msg::ArchiveListChanged});

    const ArchiveTask after = Load(id);
    EXPECT_EQ(after.TryUsed, 0);
    EXPECT_EQ(after.LastArc, TMoment::FromDateTime(StartMoment()));
    // An id left in the list would make the next run of this task count as busy.
    EXPECT_FALSE(host_->lists.Holds(TRunKind::Arc, id));

    // The lines reach the day's file and the "Arc" file, and no file of an exchange.
    const QString day = "2024-03-05.txt";
    EXPECT_EQ(QDir(Path("Logs")).entryList(QDir::Files, QDir::Name), (QStringList{day, "Arc" + day}));
    // The "Arc" file gets just the first and the last line of the run, while the day's file gets
    // all eight.
    EXPECT_EQ(HistoryFile("Arc"), (QStringList{"14:07:09[Арх][Архив ib] - Вход в процесс архивации ИБ.",
                                               "14:07:09[Арх][Архив ib] - Выход с процесса архивации ИБ."}));
    EXPECT_EQ(HistoryFile("").size(), expected.size());
}

TEST_F(ArcTest, ConfiguratorLogShownWhenAsked)
{
    InitInfobase("ib");
    host_->settings.SetShowConfMsg(true);
    const int id = Save(NewTask("ib"));
    Run(id);
    const QStringList texts = Texts();
    // The Configurator's log enters the history as one entry that begins with two line breaks,
    // which tells it from the run's own lines.
    const auto log = std::find_if(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith("\r\n\r\n"); });
    // Has to be an ASSERT: the next line dereferences the iterator, which must not be the end.
    ASSERT_NE(log, texts.end()) << S(texts);
    EXPECT_TRUE(log->contains("UpDownDnldSuc")) << log->toStdString();
    EXPECT_EQ(Load(id).LastArc, TMoment::FromDateTime(StartMoment()));
}

// Every way a run can fail: the error lines, the after-fail event, and
// nothing recorded, no dump kept, however far the Configurator got.
struct TFailureCase {
    const char* label;
    // Key=value pairs passed to SimSet before the run; when empty, the simulator keeps the
    // settings InitInfobase gave it.
    QStringList simSettings;   // onec-sim set
    bool noOneC = false;
    bool noInfobase = false;
    // When set, the error found in 1C's log is quoted in a line of its own ahead of the general
    // one; compare ErrorInLog with ErrorInLogExtracted.
    bool confErrOnlyShow = false;
    // May hold $IB, $PART and $PROGRAM. The test body fills them in, since the sandbox paths are
    // not known when the table is built.
    QStringList errors;        // the error lines, in order
    bool notStartable = false; // PathTo1C names a file that is no program
};

// GoogleTest finds this by argument type and prints the label; without it a failure would show the
// struct as raw bytes.
void PrintTo(const TFailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class ArcFailureTest : public ArcTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(ArcFailureTest, FailsWithItsLinesAndRecordsNothing)
{
    const TFailureCase& c = GetParam();
    InitInfobase("ib");
    if (!c.simSettings.isEmpty())
        SimSet("ib", c.simSettings);
    if (c.noOneC)
        host_->settings.SetPathTo1C(Path("no-1c"));
    if (c.notStartable) {
        WriteFile(Path("not-a-program"), "text");
        host_->settings.SetPathTo1C(Path("not-a-program"));
    }
    host_->settings.SetConfErrOnlyShow(c.confErrOnlyShow);
    ArchiveTask task = NewTask("ib");
    if (c.noInfobase)
        task.OneSPath = Path("gone");
    // This count and the moment below differ from their defaults, so that "left alone" can be told
    // from "cleared".
    task.TryUsed = 3;
    task.LastArc = TMoment(45000.5);
    task.Event = RecordingEvents(kAllEvents);
    const int id = Save(task);
    // Planted in "ib" for every case, including the one whose task points at another folder.
    WriteFile(Path("ib/QuorvandelStop"), {});

    Run(id);

    QStringList errors = c.errors;
    for (QString& e : errors)
        e.replace("$IB", task.OneSPath)
            .replace("$PART", PartialDumpPath(Path("arc/2024-03-05_14-07-09_05.zip")))
            .replace("$PROGRAM", Path("not-a-program"));
    EXPECT_EQ(ErrorTexts(), errors) << S(Texts());
    EXPECT_EQ(Texts().last(), "Выход с процесса архивации ИБ.");
    // BeforeEvent runs even when 1C or the infobase is missing, and AfterEvent comes before
    // AfterEventFail.
    EXPECT_EQ(EventsRun(), (QStringList{"BeforeEvent", "AfterEvent", "AfterEventFail"}));
    // Covers the partial dump as well as the final name.
    EXPECT_TRUE(FilesIn("arc").isEmpty()) << S(FilesIn("arc"));
    // With the task pointed at "gone" the run does not work on "ib", so the stop file there says
    // nothing about it.
    if (!c.noInfobase) {
        EXPECT_FALSE(QFileInfo::exists(Path("ib/QuorvandelStop"))) << "a stop file found before the run is removed too";
    }
    const ArchiveTask after = Load(id);
    // A failed run neither raises nor clears the count; raising it is the scheduler's part, at the
    // start of a job.
    EXPECT_EQ(after.TryUsed, 3);
    EXPECT_EQ(after.LastArc, TMoment(45000.5));
    EXPECT_TRUE(host_->balloons.isEmpty());
    EXPECT_TRUE(host_->Messages().isEmpty());
    EXPECT_FALSE(host_->lists.Holds(TRunKind::Arc, id));
}

// The flags after the settings are noOneC, noInfobase and confErrOnlyShow. ErrorInLog and
// ErrorInLogExtracted set ExitCode=0 so that the log alone gives the failure away. The labels
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Failures, ArcFailureTest,
    ::testing::Values(
        TFailureCase{"NoOneC", {}, true, false, false, {"Ошибка! 1С не найдено!"}},
        TFailureCase{"NoInfobase", {}, false, true, false, {"Ошибка! Не правильный путь ($IB) к информационной базе!"}},
        // The dump is whole, but 1C said it failed: it is not kept.
        TFailureCase{"ExitCode", {"Simulate/ExitCode=3"}, false, false, false, {"Ошибка! 1С завершила работу с ошибкой."}},
        TFailureCase{"NotStartable", {}, false, false, false,
                     {"Ошибка! Программа 1С \"$PROGRAM\" не запускается: это не программа, или на её запуск нет прав."},
                     true},
        TFailureCase{"NoLog", {"Simulate/NoLog=true"}, false, false, false,
                     {"Ошибка! Лог-файл 1С не создан. Возможно, конфигуратор занят другой задачей."}},
        TFailureCase{"ErrorInLog", {"Simulate/UnloadError=Нет места", "Simulate/ExitCode=0"}, false, false, false,
                     {"Ошибка! Найдено соообщение об ошибке в логе 1С."}},
        TFailureCase{"ErrorInLogExtracted", {"Simulate/UnloadError=Нет места", "Simulate/ExitCode=0"}, false, false, true,
                     {"Обнаружена ошибка \"Нет места; $PART\"!", "Ошибка! Найдено соообщение об ошибке в логе 1С."}}),
    [](const ::testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.label); });

TEST_F(ArcTest, MissingTaskWritesOnlyItsErrorAndTheExitLine)
{
    // No task was saved under this id, so there is no name to show and the second pair of brackets
    // in the lines stays empty.
    Run(4711);
    const QList<TRecordedLine> lines = host_->lines.Lines();
    // Two lines, not three: the usual entry line is missing because the run stops before writing
    // it.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], (TRecordedLine{"14:07:09[Арх][] - Ошибка! Не найдена информация о настройках архивации, "
                                       "возможно они удалены.", true}));
    EXPECT_EQ(lines[1].Text, "14:07:09[Арх][] - Выход с процесса архивации ИБ.");
    EXPECT_FALSE(host_->lists.Holds(TRunKind::Arc, 4711));
}

TEST_F(ArcTest, ReportedSuccessWithoutADumpIsAFailure)
{
    // A Configurator that writes a clean log and exits 0 but no dump.
    const QString fake = Path("fake-1c.sh");
    // The script finds the argument that starts with "/@", takes the rest as the parameter file,
    // reads the log path from its Output= line and writes one success line there. The tr call
    // removes the carriage return, which would otherwise become part of the log's name.
    WriteFile(fake, "#!/bin/sh\n"
                    "for a in \"$@\"; do case \"$a\" in /@*) prm=\"${a#/@}\";; esac; done\n"
                    "log=$(sed -n 's/^Output=//p' \"$prm\" | tr -d '\\r')\n"
                    "printf '05.03.2024;14:07:09;;;;UpDownDnldSuc;Готово;\\r\\n' > \"$log\"\n");
    // Without the execute bit the run would fail earlier, as a program that cannot be started.
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    host_->settings.SetPathTo1C(fake);
    ASSERT_TRUE(QDir().mkpath(Path("ib")));
    const int id = Save(NewTask("ib"));

    Run(id);

    // The message names the final dump path, not the partial one that 1C was given.
    EXPECT_EQ(ErrorTexts(), QStringList{"Ошибка! Файл выгрузки \"" + Path("arc/2024-03-05_14-07-09_05.zip")
                                         + "\" не создан."})
        << S(Texts());
    EXPECT_EQ(Load(id).LastArc, TMoment());
    EXPECT_TRUE(host_->Messages().isEmpty());
}

TEST_F(ArcTest, FailedRunLeavesAnEarlierDumpOfTheSameNameAlone)
{
    InitInfobase("ib");
    SimSet("ib", {"Simulate/ExitCode=3"});
    // The fixed clock makes this the very name the run will choose for its own dump.
    const QString earlier = Path("arc/2024-03-05_14-07-09_05.zip");
    WriteFile(earlier, "an earlier, good dump");
    const int id = Save(NewTask("ib"));

    Run(id);

    EXPECT_EQ(ErrorTexts(), QStringList{"Ошибка! 1С завершила работу с ошибкой."});
    // The old content survives because the failed unload went to a partial name and was not moved
    // over it.
    EXPECT_EQ(ReadFile(earlier), "an earlier, good dump");
    EXPECT_EQ(FilesIn("arc"), QStringList{"2024-03-05_14-07-09_05.zip"});
}

// A folder that cannot take the dump is named before the Configurator runs.
TEST_F(ArcTest, UnusableArchiveFolderIsNamedBeforeTheConfiguratorRuns)
{
    InitInfobase("ib");
    // A plain file in the path makes creating "blocker/daily" fail for root too, which access
    // rights would not.
    WriteFile(Path("blocker"), "a file where the folder should be");
    const struct {
        QString folder;
        // Compared as a beginning, since the second message goes on with a reason that is not
        // spelled out here.
        QString error;
    } cases[] = {
        {Path("blocker/daily"), "Ошибка! Папка для архивов \"" + Path("blocker/daily") + "\" не существует и не может быть создана."},
        // Exists, and not even root may create a file in it.
        {"/proc", "Ошибка! В папку для архивов \"/proc\" нельзя записать: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        // Drops the previous case's lines, so that the single error counted below belongs to this
        // one.
        host_->lines.Clear();
        ArchiveTask task = NewTask("ib");
        task.ArcPath = c.folder;
        const int id = Save(task);

        Run(id);

        const QStringList errors = ErrorTexts();
        ASSERT_EQ(errors.size(), 1) << S(Texts());
        EXPECT_TRUE(errors[0].startsWith(c.error)) << errors[0].toStdString();
        EXPECT_FALSE(Texts().join('\n').contains("Запускаем 1С")) << S(Texts());
        EXPECT_EQ(Load(id).LastArc, TMoment());
    }
}

// A step that throws ends the run with the reason in the history; the
// closing steps still run.
TEST_F(ArcTest, StopFileThatCannotBeCreatedEndsTheRunReported)
{
    InitInfobase("ib");
    // The marker makes the infobase look occupied; without it no stop file would be attempted.
    WriteFile(UsersMarkerPath(Path("ib")), "users\r\n");
    // A folder already bearing the stop file's name makes creating that file fail, whoever runs
    // the test.
    ASSERT_TRUE(QDir().mkpath(Path("ib/QuorvandelStop")));
    ArchiveTask task = NewTask("ib");
    task.AutoCloseOther = true;
    task.AutoClosePause = 5;
    task.Event = RecordingEvents(kAllEvents);
    const int id = Save(task);

    Run(id);

    const QStringList errors = ErrorTexts();
    ASSERT_EQ(errors.size(), 1) << S(Texts());
    EXPECT_TRUE(errors[0].startsWith("Ошибка! Не удается создать стоп-файл \"" + Path("ib/QuorvandelStop") + "\""))
        << errors[0].toStdString();
    EXPECT_FALSE(Texts().join('\n').contains("Запускаем 1С")) << S(Texts());
    EXPECT_EQ(EventsRun(), (QStringList{"BeforeEvent", "AfterEvent", "AfterEventFail"}));
    EXPECT_EQ(Texts().last(), "Выход с процесса архивации ИБ.");
    EXPECT_FALSE(host_->lists.Holds(TRunKind::Arc, id));
    EXPECT_EQ(Load(id).LastArc, TMoment());
}
