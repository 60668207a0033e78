/*
 * Checks the life of a job thread: registering in a run list, entry and exit lines, event
 * commands, run stamps, try counters, balloon, sound and its own deletion. The fixture supplies a
 * recording host with its own folder and database; Job makes an unstarted job, and RunToEnd
 * carries it to its end. The work given to a job runs on the job's thread, while the host's lists
 * and lines belong to the main thread, so work that looks at them goes through
 * OnMainThreadForTest. Once RunToEnd returns, the tests read the host directly.
 */
#include "RecordingJobHost.h"
#include "ScopedProgramFolder.h"
#include "ScriptedJob.h"

#include "ProgramHome.h"
#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/engine/jobs/Messages.h"
#include "core/engine/jobs/TryCounter.h"
#include "core/storage/OptionList.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "platform/ProcessRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

using namespace testsupport;

namespace {

class JobThreadTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        NewHost();
    }

    // A fresh host in a folder of its own, for each case of a table.
    void NewHost()
    {
        // The growing number keeps event and history files of an earlier case out of the next one.
        folder_ = Path(QStringLiteral("host%1").arg(++hosts_));
        QDir().mkpath(folder_);
        // Ends the old host before the new one is built; the assignment alone would have both
        // alive for a moment.
        host_.reset();
        host_ = std::make_unique<TRecordingJobHost>(folder_);
        // History files, balloons, sounds and blocking start switched off, so a test sees just the
        // effects it turns on itself.
        host_->settings.SetSaveLog(false);
        host_->settings.SetShowInTray(false);
        host_->settings.SetSoundAlert(false);
        host_->settings.SetBlockMultiTask(false);
        // The stamp count is shared by the whole class, not kept by the host, so it must be set
        // back by hand.
        TScriptedJob::ResetStamps();
    }

    // The returned job is not owned by the caller: it deletes itself after its run. Empty work
    // counts as a success, and an entry id of -1 means a manual run without a schedule entry.
    TScriptedJob* Job(int exchangeId, TScriptedJob::TWork work = {},
                      TJobDirection direction = TJobDirection::Receive, int entryId = -1,
                      bool closeAfter = false)
    {
        return new TScriptedJob(*host_, direction, exchangeId, entryId, closeAfter, std::move(work));
    }

    // An event list whose four commands append their key to events.txt and
    // are waited for, so that the file shows which ran, in order.
    QString RecordingEventList()
    {
        // The script finds events.txt through its own path, so the record lands in the current
        // host's folder whatever the working directory is.
        const QString script = WriteScript(folder_ + "/event.sh", "echo \"$1\" >> \"$(dirname \"$0\")/events.txt\"\n");
        QList<std::pair<QString, QString>> options;
        for (const QString key : {"BeforeEvent", "AfterEvent", "AfterEventSuc", "AfterEventFail"}) {
            options << std::pair{key, QStringLiteral("1")};
            options << std::pair{key + "Edit", QStringLiteral("\"%1\" %2").arg(script, key)};
            options << std::pair{key + "Wait", QStringLiteral("1")};
        }
        return BuildOptionList(options);
    }

    // An exchange whose receive and send run RecordingEventList().
    int AddExchangeWithEvents(const QString& name)
    {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = name;
        s.RecEvent = RecordingEventList();
        s.SendEvent = s.RecEvent;
        return InsertExchange(host_->database, s);
    }

    // Empty when no command has run, which BusyJobEndsWithoutATrace relies on.
    QByteArray Events() { return ReadFile(folder_ + "/events.txt"); }

    int hosts_ = 0;
    QString folder_;
    std::unique_ptr<TRecordingJobHost> host_;
};

} // namespace

TEST_F(JobThreadTest, WritesEntryAndExitLinesAndLeavesTheRunList)
{
    TScopedVirtualClock clock(QDateTime(QDate(2026, 5, 4), QTime(14, 5, 31)));
    const int id = host_->AddExchange("Склад");
    bool registeredWhileWorking = false;
    ASSERT_TRUE(RunToEnd({Job(id, [&](TScriptedJob& job, const ExchangeSettings&) {
        // Asked while the job works, because the entry is gone again by the time RunToEnd returns.
        registeredWhileWorking = job.OnMainThreadForTest([&] { return host_->lists.RecRunList == QList<int>{id}; });
        job.WriteLog("шаг", false, "FTP");
        // A false result is a failure, hence no stamp and no refresh message below.
        return false;
    })}));
    EXPECT_TRUE(registeredWhileWorking);
    EXPECT_EQ(host_->lines.Texts(), (QStringList{"14:05:31[Склад] - Вход в процесс загрузки",
                                         "14:05:31[Склад] - шаг",
                                         "14:05:31[Склад] - Выход из процесса загрузки"}));
    EXPECT_TRUE(host_->lists.RecRunList.isEmpty());
    EXPECT_TRUE(host_->Messages().isEmpty());
    EXPECT_EQ(TScriptedJob::StampsWritten(), 0);
    EXPECT_FALSE(host_->touchedOffMainThread);
}

TEST_F(JobThreadTest, RunsTheEventCommandsOfSuccessFailureAndException)
{
    REQUIRE_TOOL("sh");
    struct Case {
        const char* name;
        TJobDirection direction;
        std::function<bool()> work;
        QByteArray events;
        int stamps;
        QList<int> messages;
    };
    // On success AfterEventSuc comes before AfterEvent; on failure AfterEvent comes first and
    // AfterEventFail last. An exception takes the same path as a false result. Only a success
    // writes a stamp and asks for a refreshed list, and that message precedes the closing one.
    const Case cases[] = {
        {"success", TJobDirection::Receive, [] { return true; },
         "BeforeEvent\nAfterEventSuc\nAfterEvent\n", 1, {msg::ExchangeListChanged, msg::Close}},
        {"failure", TJobDirection::Send, [] { return false; },
         "BeforeEvent\nAfterEvent\nAfterEventFail\n", 0, {msg::Close}},
        {"exception", TJobDirection::Receive,
         []() -> bool { throw std::runtime_error("Диск переполнен"); },
         "BeforeEvent\nAfterEvent\nAfterEventFail\n", 0, {msg::Close}},
    };
    // The default time of the virtual clock is relied on below, where the exception's line starts
    // with 09:00:00.
    TScopedVirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewHost();
        const int id = AddExchangeWithEvents("Опт");
        auto work = c.work;
        ASSERT_TRUE(RunToEnd({Job(id, [work](TScriptedJob&, const ExchangeSettings&) { return work(); },
                                  c.direction, -1, true)}));
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(TScriptedJob::StampsWritten(), c.stamps);
        EXPECT_EQ(host_->Messages(), c.messages);
        EXPECT_TRUE(host_->lists.List(c.direction == TJobDirection::Receive ? TRunKind::Rec
                                                                            : TRunKind::Send)
                        .isEmpty());
        const QString exitLine = c.direction == TJobDirection::Receive ? "Выход из процесса загрузки"
                                                                       : "Выход из процесса выгрузки";
        ASSERT_FALSE(host_->lines.IsEmpty());
        EXPECT_TRUE(host_->lines.Texts().last().endsWith(exitLine));
        if (QByteArray(c.name) == "exception") {
            // The exception's own text, as an error, before the closing steps.
            const qsizetype at = host_->lines.Texts().indexOf("09:00:00[Опт] - Диск переполнен");
            ASSERT_GE(at, 0) << host_->lines.Dump();
            EXPECT_TRUE(host_->lines.Lines()[at].IsError);
            EXPECT_TRUE(host_->lines.Texts()[at + 1].contains("AfterEvent"));
        }
    }
}

TEST_F(JobThreadTest, BusyJobEndsWithoutATrace)
{
    REQUIRE_TOOL("sh");
    struct Case {
        const char* name;
        bool blockMultiTask;
        TRunKind occupied;
        bool sameId;
        TJobDirection direction;
        bool runs;
    };
    // Without blocking, a job gives way only to the same exchange in the same direction. With
    // blocking, an archive or a receive of another exchange is enough to stop it, but entries in
    // the Auto and GD lists are not counted.
    const Case cases[] = {
        {"same receive running", false, TRunKind::Rec, true, TJobDirection::Receive, false},
        {"other receive running", false, TRunKind::Rec, false, TJobDirection::Receive, true},
        {"same exchange sending", false, TRunKind::Send, true, TJobDirection::Receive, true},
        {"block: archive running", true, TRunKind::Arc, false, TJobDirection::Send, false},
        {"block: other receive running", true, TRunKind::Rec, false, TJobDirection::Send, false},
        {"block: chained run is not counted", true, TRunKind::Auto, true, TJobDirection::Receive, true},
        {"block: group action is not counted", true, TRunKind::GD, false, TJobDirection::Send, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewHost();
        host_->settings.SetBlockMultiTask(c.blockMultiTask);
        const int id = AddExchangeWithEvents("Склад");
        // The other id needs no row in the database: a run list holds bare numbers, and the check
        // compares those.
        const int occupant = c.sameId ? id : id + 100;
        host_->lists.List(c.occupied) << occupant;
        ASSERT_TRUE(RunToEnd({Job(id, {}, c.direction, -1, true)}));
        EXPECT_EQ(!host_->lines.IsEmpty(), c.runs);
        EXPECT_EQ(!Events().isEmpty(), c.runs);
        // A job turned away does not ask for the program to be closed either, although it was
        // created with closeAfter set.
        EXPECT_EQ(host_->Messages().contains(msg::Close), c.runs);
        // What was registered before stays registered.
        EXPECT_EQ(host_->lists.List(c.occupied), QList<int>{occupant});
    }
}

TEST_F(JobThreadTest, TwoJobsStartedTogetherCannotBothRegister)
{
    struct Case {
        const char* name;
        bool blockMultiTask;
        bool sameExchange;
        TJobDirection second;
    };
    const Case cases[] = {
        {"same exchange received twice", false, true, TJobDirection::Receive},
        {"block: a receive and a send of two exchanges", true, false, TJobDirection::Send},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewHost();
        host_->settings.SetBlockMultiTask(c.blockMultiTask);
        const int first = host_->AddExchange("Первый");
        const int second = c.sameExchange ? first : host_->AddExchange("Второй");
        // Sleeping keeps the first job registered while the second tries. With instant work they
        // could run one after the other and both enter rightly.
        auto slow = [](TScriptedJob&, const ExchangeSettings&) {
            QThread::msleep(300);
            return true;
        };
        ASSERT_TRUE(RunToEnd({Job(first, slow), Job(second, slow, c.second)}));
        // Which of the two gets in is left to the scheduler, so the lines are counted and no name
        // is expected.
        EXPECT_EQ(host_->lines.Texts().filter("Вход в процесс").size(), 1) << host_->lines.Dump();
        EXPECT_EQ(host_->lines.Texts().filter("Выход из процесса").size(), 1);
        EXPECT_TRUE(host_->lists.RecRunList.isEmpty());
        EXPECT_TRUE(host_->lists.SendRunList.isEmpty());
    }
}

TEST_F(JobThreadTest, MissingExchangeIsNamedInTheHistoryAndTheJobEnds)
{
    host_->settings.SetSaveLog(true);
    TScopedVirtualClock clock(QDateTime(QDate(2026, 5, 4), QTime(8, 0)));
    ASSERT_TRUE(RunToEnd({Job(4242, [](TScriptedJob&, const ExchangeSettings&) {
        ADD_FAILURE() << "the job worked without its exchange";
        return true;
    }, TJobDirection::Send, -1, true)}));
    // With no settings to read, the code itself stands in the brackets where the name would be.
    // There is no entry line, yet the exit line and the closing message still come.
    EXPECT_EQ(host_->lines.Lines(),
              (QList<TRecordedLine>{{"08:00:00[4242] - Ошибка! Выгрузка не выполнена: обмена с кодом 4242 нет в "
                                     "базе настроек.", true},
                                    {"08:00:00[4242] - Выход из процесса выгрузки", false}}));
    EXPECT_EQ(host_->Messages(), QList<int>{msg::Close});
    EXPECT_TRUE(host_->lists.SendRunList.isEmpty());
}

TEST_F(JobThreadTest, LinesOfConcurrentJobsAreShownBeforeWriteLogReturns)
{
    constexpr int kJobs = 4, kLines = 40;
    QList<QThread*> jobs;
    // Atomic because four job threads may add to it at the same time.
    std::atomic<int> lost{0};
    for (int j = 0; j < kJobs; ++j) {
        const int id = host_->AddExchange(QStringLiteral("Обмен%1").arg(j));
        // j is captured by value since the loop changes it before the jobs run. The rest can be
        // taken by reference, as RunToEnd returns before those variables go out of scope.
        jobs << Job(id, [&, j](TScriptedJob& job, const ExchangeSettings&) {
            for (int i = 0; i < kLines; ++i) {
                const QString text = QStringLiteral("строка %1.%2").arg(j).arg(i);
                job.WriteLog(text);
                const bool shown = job.OnMainThreadForTest([&] {
                    const QStringList lines = host_->lines.Texts();
                    // The end of the line is compared because one text can begin another: "строка
                    // 1.1" is also the start of "строка 1.10".
                    return std::any_of(lines.cbegin(), lines.cend(),
                                       [&](const QString& line) { return line.endsWith(text); });
                });
                if (!shown)
                    ++lost;
            }
            return true;
        });
    }
    ASSERT_TRUE(RunToEnd(jobs));
    EXPECT_EQ(lost, 0);
    for (int j = 0; j < kJobs; ++j) {
        const QStringList own = host_->lines.Texts().filter(QStringLiteral("[Обмен%1]").arg(j));
        // 40 lines plus the entry and exit lines make 42. The entry line has index 0, so line i is
        // found at i + 1, which also proves that each job's own order is kept.
        ASSERT_EQ(own.size(), kLines + 2);
        for (int i = 0; i < kLines; ++i)
            EXPECT_TRUE(own[i + 1].endsWith(QStringLiteral("строка %1.%2").arg(j).arg(i)));
    }
}

TEST_F(JobThreadTest, BrokenHistoryFileEndsTheJobButTheClosingStepsRun)
{
    // Saving is off by default in this fixture, and without it no history file would be opened and
    // nothing could fail.
    host_->settings.SetSaveLog(true);
    // A file where the folder Logs should be: no history file can be opened.
    WriteFile(folder_ + "/Logs", "not a folder");
    const int id = host_->AddExchange("Склад");
    bool worked = false;
    ASSERT_TRUE(RunToEnd({Job(id, [&](TScriptedJob&, const ExchangeSettings&) {
        worked = true;
        return true;
    }, TJobDirection::Receive, -1, true)}));
    EXPECT_FALSE(worked);
    // The entry line is shown although it could not be saved, the failure follows as an error, and
    // the exit line closes the run. No second failure is reported for the exit line.
    ASSERT_EQ(host_->lines.Texts().size(), 3);
    EXPECT_TRUE(host_->lines.Texts()[0].endsWith("Вход в процесс загрузки"));
    EXPECT_TRUE(host_->lines.Texts()[1].contains("Ошибка! Не удается создать папку истории"));
    EXPECT_TRUE(host_->lines.Lines()[1].IsError);
    EXPECT_TRUE(host_->lines.Texts()[2].endsWith("Выход из процесса загрузки"));
    EXPECT_TRUE(host_->lists.RecRunList.isEmpty());
    EXPECT_EQ(host_->Messages(), QList<int>{msg::Close});
}

TEST_F(JobThreadTest, ScheduledJobCountsItsTriesAndASuccessClearsThem)
{
    const int id = host_->AddExchange("Склад");
    ScheduleEntry entry;
    entry.Base_id = id;
    entry.Day = 7;
    const int entryId = InsertScheduleEntry(host_->database, entry);
    // A second entry for the same exchange, never run, shows that tries are counted by entry and
    // not by exchange.
    const int otherId = InsertScheduleEntry(host_->database, entry);
    auto fails = [](TScriptedJob&, const ExchangeSettings&) { return false; };
    auto succeeds = [](TScriptedJob&, const ExchangeSettings&) { return true; };

    ASSERT_TRUE(RunToEnd({Job(id, fails, TJobDirection::Receive, entryId)}));
    ASSERT_TRUE(RunToEnd({Job(id, fails, TJobDirection::Send, entryId)}));
    // A failed receive and a failed send of the same entry share one counter.
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 2);

    // A manual run touches no counter.
    ASSERT_TRUE(RunToEnd({Job(id, succeeds, TJobDirection::Receive, -1)}));
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 2);

    ASSERT_TRUE(RunToEnd({Job(id, succeeds, TJobDirection::Receive, entryId)}));
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 0);
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, otherId), 0);
}

// The run stamps and the cleared try counter land together or not at all: a
// refused clearing leaves the stamp unwritten, says so and shows no success.
TEST_F(JobThreadTest, ASuccessIsWrittenWholeOrNotAtAll)
{
    const int id = host_->AddExchange("Склад");
    ScheduleEntry entry;
    entry.Base_id = id;
    entry.Day = 7;
    const int entryId = InsertScheduleEntry(host_->database, entry);
    // The trigger refuses an update that sets the counter to 0 and lets others through, so
    // counting the try works and clearing it after the success fails.
    TQuery(host_->database)
        .Exec("CREATE TRIGGER `refuse` BEFORE UPDATE OF `try_used` ON `sync_times` WHEN NEW.`try_used` = 0 "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    ASSERT_TRUE(RunToEnd({Job(id, {}, TJobDirection::Receive, entryId)}));
    // The job did write its stamp once, but the database still reads 0.0 on the next line: the
    // write was rolled back together with the refused clearing.
    EXPECT_EQ(TScriptedJob::StampsWritten(), 1);
    EXPECT_EQ(ReadExchangeStamp(host_->database, id, "LastDoRead").Days(), 0.0);
    // The try stays counted, so its increment was not part of what was rolled back.
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 1);
    EXPECT_TRUE(host_->balloons.isEmpty());
    EXPECT_FALSE(host_->lines.ErrorTexts().isEmpty()) << host_->lines.Dump();

    // With the trigger gone the same job leaves both marks, the stamp and a counter of 0. This
    // shows that the trigger alone stood in the way.
    TQuery(host_->database).Exec("DROP TRIGGER `refuse`;");
    ASSERT_TRUE(RunToEnd({Job(id, {}, TJobDirection::Receive, entryId)}));
    EXPECT_EQ(ReadExchangeStamp(host_->database, id, "LastDoRead").Days(), 1.0);
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, entryId), 0);
}

TEST_F(JobThreadTest, TryCounterOfAMissingEntryStartsFromZero)
{
    // An update that matches no row is not an error and creates none, so the counter of an unknown
    // entry reads 0. The id -1 of a manual run is accepted the same way.
    IncrementTryCounter(host_->database, 999);
    ResetTryCounter(host_->database, -1);
    EXPECT_EQ(ReadScheduleTryUsed(host_->database, 999), 0);
}

TEST_F(JobThreadTest, SuccessShowsTheBalloonAndPlaysTheSoundAfterLongJobsOnly)
{
    const QString sound = Path("done.wav");
    // The file only has to exist, since the host notes the name of the sound.
    WriteFile(sound, "RIFF");
    struct Case {
        const char* name;
        qint64 workMs;
        TJobDirection direction;
        bool played;
    };
    // The sound limit is in minutes and includes its own value: 5 minutes are 300000 ms, so 299000
    // is silent and 300000 plays.
    const Case cases[] = {
        {"4:59 is too short", 299000, TJobDirection::Receive, false},
        {"5:00 is long enough", 300000, TJobDirection::Receive, true},
        {"send after 5:01", 301000, TJobDirection::Send, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewHost();
        TScopedVirtualClock clock(QDateTime(QDate(2026, 5, 4), QTime(9, 0)));
        host_->settings.SetShowInTray(true);
        host_->settings.SetSoundAlert(true);
        host_->settings.SetSoundTimeout(5);
        host_->settings.SetSoundFilename(sound);
        const int id = host_->AddExchange("Склад");
        TVirtualClock* virtualClock = &*clock;
        ASSERT_TRUE(RunToEnd({Job(id, [&](TScriptedJob&, const ExchangeSettings&) {
            // Moves the virtual time forward inside the work, so the job measures minutes without
            // any real waiting.
            virtualClock->Advance(c.workMs);
            return true;
        }, c.direction)}));
        EXPECT_EQ(host_->sounds, c.played ? QStringList{sound} : QStringList{});
        // The balloon carries the time at the end of the work: 09:00:00 plus 301000 ms is
        // 09:05:01.
        const QString when = QDateTime(QDate(2026, 5, 4), QTime(9, 0)).addMSecs(c.workMs)
                                 .toString("dd.MM.yyyy HH:mm:ss");
        const QString action = c.direction == TJobDirection::Receive ? "Загрузка" : "Выгрузка";
        // The balloon does not depend on the length: the job of 4:59 shows it as well.
        EXPECT_EQ(host_->balloons,
                  (QList<TRecordingJobHost::TBalloon>{{QStringLiteral("%1\r\n%2 ИБ \"Склад\" выполнена!").arg(when, action),
                                                       "Кворвандел", 60, TBalloonKind::Information}}));
        EXPECT_FALSE(host_->touchedOffMainThread);
    }
}

TEST_F(JobThreadTest, ARelativeSoundIsLookedUpInTheProgramFolder)
{
    const QString home = Path("home");
    WriteFile(home + "/default.wav", "RIFF");
    // A file of the same name in the working directory, there to be picked if the relative path
    // were resolved against the wrong folder.
    WriteFile(Path("work/default.wav"), "RIFF");
    TScopedProgramFolder programFolder(home);
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Path("work")));
    TScopedVirtualClock clock;
    host_->settings.SetSoundAlert(true);
    host_->settings.SetSoundTimeout(1);
    host_->settings.SetSoundFilename("default.wav");
    const int id = host_->AddExchange("Склад");
    TVirtualClock* virtualClock = &*clock;
    const bool ran = RunToEnd({Job(id, [=](TScriptedJob&, const ExchangeSettings&) {
        virtualClock->Advance(60000);
        return true;
    })});
    // The working directory belongs to the whole process. It is put back before the assertion,
    // which leaves the function on failure and would otherwise pass the changed directory on to
    // later tests.
    QDir::setCurrent(workingFolder);
    ASSERT_TRUE(ran);
    EXPECT_EQ(host_->sounds, QStringList{home + "/default.wav"});
}

TEST_F(JobThreadTest, NoSoundWhenTheFileIsMissingOrTheAlertIsOff)
{
    TScopedVirtualClock clock;
    host_->settings.SetSoundTimeout(1);
    const QString sound = Path("done.wav");
    WriteFile(sound, "RIFF");
    // Each case has one reason for silence: first the alert is on but the file is missing, then
    // the file exists but the alert is off. The work lasts an hour against a limit of one minute,
    // so its length is not the cause.
    const std::pair<bool, QString> cases[] = {{true, Path("missing.wav")}, {false, sound}};
    for (const auto& [alert, file] : cases) {
        host_->settings.SetSoundAlert(alert);
        host_->settings.SetSoundFilename(file);
        const int id = host_->AddExchange("Склад");
        TVirtualClock* virtualClock = &*clock;
        ASSERT_TRUE(RunToEnd({Job(id, [=](TScriptedJob&, const ExchangeSettings&) {
            virtualClock->Advance(3600000);
            return true;
        })}));
    }
    EXPECT_TRUE(host_->sounds.isEmpty());
    EXPECT_TRUE(host_->balloons.isEmpty());
}

TEST_F(JobThreadTest, RunsAtTheLowestPriorityAndDeletesItself)
{
    REQUIRE_TOOL("sh");
    // Writes the scheduling policy of its own process (field 41 of stat) to $1.
    const QString policyScript =
        WriteScript(folder_ + "/policy.sh", "set -- \"$1\" $(cat /proc/$$/stat)\nout=$1\nshift 41\necho $1 > \"$out\"\n");
    const int id = host_->AddExchange("Склад");
    int nice = 0, policy = -1;
    // A QPointer turns null when its object is deleted, so it can be asked after the run, where a
    // plain pointer would dangle.
    QPointer<TJobThread> job = Job(id, [&](TScriptedJob&, const ExchangeSettings&) {
        // On Linux the nice value and the scheduling policy belong to a single thread, so both are
        // read inside the work. The thread id names the job's own thread, and 0 means the calling
        // one.
        nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        policy = ::sched_getscheduler(0);
        // One program is waited for and one is left running, as the policy has to be reset on both
        // ways of starting.
        RunAndWait(policyScript, folder_ + "/waited.txt", {}, 0, ShowNormal);
        StartProgram(policyScript, folder_ + "/detached.txt");
        return true;
    });
    EXPECT_FALSE(job->isRunning()); // created suspended
    ASSERT_TRUE(RunToEnd({job}));
    EXPECT_TRUE(job.isNull());
    EXPECT_EQ(nice, 19);
    EXPECT_EQ(policy, SCHED_IDLE);
    // The programs a job starts run under the normal policy.
    EXPECT_EQ(ReadFile(folder_ + "/waited.txt"), QByteArray("0\n"));
    QElapsedTimer timer;
    timer.start();
    // The shell creates the file before it writes to it, so the loop waits for content and not for
    // mere existence.
    while (ReadFile(folder_ + "/detached.txt").isEmpty() && timer.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_EQ(ReadFile(folder_ + "/detached.txt"), QByteArray("0\n"));
}

// The quit is for good, so it runs in a child process of its own.
TEST_F(JobThreadTest, AJobStartedWhileTheProgramQuitsDoesNotRegister)
{
    const int id = host_->AddExchange("Склад");
    // In this style the child runs the test program anew up to the statement below, rather than
    // going on from a bare fork of a process that may hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The quit is posted by a timer because it has no effect before the event loop runs. The job
    // starts after the loop has ended, and exit code 0 stands for four things at once: the thread
    // ended within 20 seconds, its work did not run, no line was written and nothing stayed
    // registered.
    EXPECT_EXIT(
        {
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            QCoreApplication::exec();
            bool worked = false;
            TJobThread* job = Job(id, [&](TScriptedJob&, const ExchangeSettings&) {
                worked = true;
                return true;
            });
            job->start();
            const bool ended = job->wait(20000);
            std::exit(ended && !worked && host_->lines.IsEmpty() && host_->lists.RecRunList.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
