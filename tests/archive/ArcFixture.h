#pragma once

#include "RecordingJobHost.h"
#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/storage/ArchiveTask.h"

#include <QList>
#include <QMutex>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// Virtual time that also passes a little real time on each sleep (ms /
// realDivisor; none when 0), so that real child processes (users leaving on
// the stop file) get the moment they need while a job waits. Every sleep is
// noted, and onSleep runs on the sleeping thread after the time moved.
class TArcTestClock final : public TClock {
public:
    explicit TArcTestClock(const QDateTime& start) : inner_(start) {}

    QDateTime Now() const override { return inner_.Now(); }
    quint64 TickCount() const override { return inner_.TickCount(); }
    void Sleep(int ms) override;

    QList<int> Sleeps() const;

    int realDivisor = 10;
    std::function<void(quint64 tick)> onSleep;

private:
    TVirtualClock inner_;
    mutable QMutex mutex_;
    QList<int> sleeps_;
};

// Archive jobs run in-process on the recording host against onec-sim
// infobases in a sandbox that is also the program folder (TempFiles, Logs,
// the 1C key store) and the system temporary folder (TMPDIR), on a virtual
// clock.
class ArcTest : public testsupport::SandboxTest {
protected:
    // 5 March 2024 14:07:09.005, a moment whose milliseconds need padding.
    static QDateTime StartMoment();

    void SetUp() override;
    void TearDown() override;

    // onec-sim <args>; gives its exit code, -1 when it did not end.
    int Sim(const QStringList& args);
    // onec-sim init <Path(folder)> <args>; fails the test when it fails.
    void InitInfobase(const QString& folder, const QStringList& args = {});
    // onec-sim set <Path(folder)> <settings>.
    void SimSet(const QString& folder, const QStringList& settings);

    // A task that archives Path(folder) into Path("arc"), saved.
    ArchiveTask NewTask(const QString& folder) const;
    int Save(const ArchiveTask& task);
    ArchiveTask Load(int id);

    // Runs the archive job of the task to its end (the job deletes itself).
    void Run(int taskId);
    // Runs a thread that deletes itself when it ends, serving the main
    // thread's calls meanwhile.
    void RunToEnd(QThread* thread, int limitMs = 120000);

    // An event list whose commands, all waited for, append their key to
    // Path("events.txt"); EventsRun() reads them back.
    QString RecordingEvents(const QStringList& keys);
    QStringList EventsRun() const;

    // The texts of the lines shown, without the time and the job's name.
    QStringList Texts() const;
    QStringList ErrorTexts() const;
    bool Wrote(const QString& text) const { return Texts().contains(text); }
    // The lines written to a history file of today (e.g. "Arc"), empty for the day's file.
    QStringList HistoryFile(const QString& category) const;
    // Files in a folder, by name.
    QStringList FilesIn(const QString& folder) const;

    std::unique_ptr<TArcTestClock> clock_;
    std::unique_ptr<testsupport::TRecordingJobHost> host_;
    QString lastOutput_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};
