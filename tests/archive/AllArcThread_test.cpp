#include "ArcFixture.h"

#include "core/archive/AllArcThread.h"
#include "core/archive/ArcThread.h"
#include "core/engine/jobs/JobLauncher.h"
#include "core/storage/Query.h"

#include <QMutex>
#include <QTest>
#include <QMutexLocker>

using namespace testsupport;

namespace {

// A launcher whose archive jobs are stand-ins: each registers in
// ArcRunList when started and leaves after its time on the clock (never,
// when its time is negative; not at all, when it finds itself busy).
class TStandInLauncher final : public TJobLauncher {
public:
    struct TStart {
        int id;
        quint64 tick;
    };

    TStandInLauncher(TRecordingJobHost& host, TArcTestClock& clock) : host_(host), clock_(clock)
    {
        clock_.onSleep = [this](quint64 tick) { LeaveWhenDone(tick); };
    }
    ~TStandInLauncher() override { clock_.onSleep = nullptr; }

    void StartReceive(int, int, bool, bool) override { ADD_FAILURE(); }
    void StartSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartReceiveThenSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartAllExchanges(int, bool) override { ADD_FAILURE(); }
    void StartAllArchives() override { ADD_FAILURE(); }
    void StartGroupAction(int) override { ADD_FAILURE(); }

    void StartArchive(int id) override
    {
        const quint64 now = clock_.TickCount();
        QMutexLocker lock(&mutex_);
        starts_ << TStart{id, now};
        const qint64 duration = durations.value(id, 0);
        if (duration < 0 || duration > 0) {
            OnMainThread(&host_, [&] { host_.lists.TryRegister(TRunKind::Arc, id, false); });
            if (duration > 0)
                leaveAt_.insert(id, now + quint64(duration));
        }
    }

    QList<TStart> Starts() const
    {
        QMutexLocker lock(&mutex_);
        return starts_;
    }

    QHash<int, qint64> durations;

private:
    void LeaveWhenDone(quint64 tick)
    {
        QList<int> done;
        {
            QMutexLocker lock(&mutex_);
            for (auto it = leaveAt_.begin(); it != leaveAt_.end();) {
                if (tick >= it.value()) {
                    done << it.key();
                    it = leaveAt_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const int id : done)
            OnMainThread(&host_, [&] { host_.lists.Unregister(TRunKind::Arc, id); });
    }

    TRecordingJobHost& host_;
    TArcTestClock& clock_;
    mutable QMutex mutex_;
    QList<TStart> starts_;
    QHash<int, quint64> leaveAt_;
};

} // namespace

TEST_F(ArcTest, AllArchivesRunInNameOrderAndALongOneIsLeftRunning)
{
    clock_->realDivisor = 0;
    const int b = Save(NewTask("b"));   // "Архив b": runs too long
    const int c = Save(NewTask("c"));   // "Архив c": found busy, never registers
    const int a = Save(NewTask("a"));   // "Архив a": takes 2 s
    TStandInLauncher launcher(*host_, *clock_);
    launcher.durations = {{a, 2000}, {b, -1}, {c, 0}};
    const quint64 t0 = clock_->TickCount();

    RunToEnd(new TAllArcThread(*host_, launcher));

    const QList<TStandInLauncher::TStart> starts = launcher.Starts();
    ASSERT_EQ(starts.size(), 3);
    EXPECT_EQ(starts[0].id, a);
    EXPECT_EQ(starts[1].id, b);
    EXPECT_EQ(starts[2].id, c);
    EXPECT_EQ(starts[0].tick, t0);
    // The pause, then polls of 100 ms until the job has left.
    EXPECT_EQ(starts[1].tick - starts[0].tick, 500u + 1500u);
    // The wait gives up once more than five minutes have passed after the pause.
    EXPECT_EQ(starts[2].tick - starts[1].tick, 500u + 300100u);
    EXPECT_EQ(clock_->TickCount() - starts[2].tick, 500u) << "a job that never registered is waited for only the pause";
    EXPECT_TRUE(host_->lists.Holds(TRunKind::Arc, b)) << "the long job is not stopped";

    // Each pause is ten sleeps of 50 ms, each poll one of 100 ms.
    const QList<int> sleeps = clock_->Sleeps();
    ASSERT_GE(sleeps.size(), 10);
    EXPECT_EQ(sleeps.mid(0, 10), QList<int>(10, 50));
    EXPECT_EQ(sleeps.count(50), 30);
    EXPECT_EQ(sleeps.count(100), 15 + 3001);
    EXPECT_EQ(sleeps.size(), 30 + 15 + 3001);
}

TEST_F(ArcTest, AllArchivesOfAnEmptyListStartNothing)
{
    TStandInLauncher launcher(*host_, *clock_);
    RunToEnd(new TAllArcThread(*host_, launcher));
    EXPECT_TRUE(launcher.Starts().isEmpty());
    EXPECT_TRUE(clock_->Sleeps().isEmpty());
}

TEST_F(ArcTest, AllArchivesReportATaskListThatCannotBeRead)
{
    {
        TQuery drop(host_->database);
        drop.Exec("DROP TABLE `arcs`;");
    }
    TStandInLauncher launcher(*host_, *clock_);
    RunToEnd(new TAllArcThread(*host_, launcher));
    EXPECT_TRUE(launcher.Starts().isEmpty());
    const QList<TRecordedLine> lines = host_->lines.Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].IsError);
    EXPECT_TRUE(lines[0].Text.startsWith("14:07:09[Архивация всех ИБ] - ")) << lines[0].Text.toStdString();
    EXPECT_EQ(lines[1], (TRecordedLine{"14:07:09[Архивация всех ИБ] - Ошибка! Архивация всех ИБ прервана.", true}));
}

namespace {

// A launcher whose first start fails with the given exception.
class TThrowingLauncher final : public TJobLauncher {
public:
    explicit TThrowingLauncher(std::function<void()> fail) : fail_(std::move(fail)) {}
    void StartReceive(int, int, bool, bool) override { ADD_FAILURE(); }
    void StartSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartReceiveThenSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartAllExchanges(int, bool) override { ADD_FAILURE(); }
    void StartArchive(int) override
    {
        ++starts;
        fail_();
    }
    void StartAllArchives() override { ADD_FAILURE(); }
    void StartGroupAction(int) override { ADD_FAILURE(); }
    int starts = 0;

private:
    std::function<void()> fail_;
};

} // namespace

// Whatever is thrown ends the run with the summary line, its own text first
// when it has one, and the program lives on.
TEST_F(ArcTest, AllArchivesReportAnyErrorAndEndTheRun)
{
    Save(NewTask("a"));
    Save(NewTask("b"));
    struct TCase {
        const char* name;
        std::function<void()> fail;
        QStringList texts;
    };
    const TCase cases[] = {
        {"standard", [] { throw std::runtime_error("Диск недоступен"); },
         {"Диск недоступен", "Ошибка! Архивация всех ИБ прервана."}},
        {"other", [] { throw 42; }, {"Ошибка! Архивация всех ИБ прервана."}},
    };
    for (const TCase& c : cases) {
        host_->lines.Clear();
        TThrowingLauncher launcher(c.fail);

        RunToEnd(new TAllArcThread(*host_, launcher));

        EXPECT_EQ(launcher.starts, 1) << c.name;
        EXPECT_EQ(ErrorTexts(), c.texts) << c.name;
        EXPECT_EQ(Texts(), c.texts) << c.name;
    }
}

namespace {

class TArcLauncher final : public TJobLauncher {
public:
    explicit TArcLauncher(TJobHost& host) : host_(host) {}
    void StartReceive(int, int, bool, bool) override { ADD_FAILURE(); }
    void StartSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartReceiveThenSend(int, int, bool, bool, bool) override { ADD_FAILURE(); }
    void StartAllExchanges(int, bool) override { ADD_FAILURE(); }
    void StartArchive(int id) override { (new TArcThread(host_, id))->start(); }
    void StartAllArchives() override { ADD_FAILURE(); }
    void StartGroupAction(int) override { ADD_FAILURE(); }

private:
    TJobHost& host_;
};

} // namespace

TEST_F(ArcTest, AllArchivesMakeEveryDumpOneAfterAnother)
{
    // Real jobs register on their own threads: the pause passes in real time,
    // as in the program, so that a busy machine does not make them overlap.
    clock_->realDivisor = 1;
    host_->settings.SetBlockMultiTask(true);
    for (const QString folder : {"c", "a", "b"}) {
        InitInfobase(folder);
        ArchiveTask task = NewTask(folder);
        task.ArcPath = Path("arc/" + folder);
        Save(task);
    }
    TArcLauncher launcher(*host_);

    RunToEnd(new TAllArcThread(*host_, launcher));
    // The last job may still be closing when the run has ended.
    ASSERT_TRUE(QTest::qWaitFor([this] { return host_->lists.ArcRunList.isEmpty(); }, 60000));

    QStringList order;
    for (const QString& line : host_->lines.Texts()) {
        const QString text = WithoutTimeAndName(line);
        if (text == "Вход в процесс архивации ИБ." || text == "Выход с процесса архивации ИБ.")
            order << line.mid(8, line.indexOf("] - ") - 7) + text.left(5);
    }
    EXPECT_EQ(order, (QStringList{"[Арх][Архив a]Вход ", "[Арх][Архив a]Выход", "[Арх][Архив b]Вход ",
                                  "[Арх][Архив b]Выход", "[Арх][Архив c]Вход ", "[Арх][Архив c]Выход"}))
        << order.join('\n').toStdString();
    for (const QString folder : {"a", "b", "c"})
        EXPECT_EQ(FilesIn("arc/" + folder).size(), 1) << folder.toStdString();
    EXPECT_TRUE(ErrorTexts().isEmpty()) << ErrorTexts().join('\n').toStdString();
}
