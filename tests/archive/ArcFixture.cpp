/*
 * Sets up the surroundings in which archive jobs run inside the test process, and gives tests
 * short ways to prepare a job and read its traces. A test usually makes an infobase, fills and
 * saves a task, runs it by its id, and then reads the lines kept by the host or the files in the
 * sandbox. The clock is installed for the whole process, so SetUp and TearDown must keep their
 * order around it. Jobs work on threads of their own, which is why the clock guards its list of
 * sleeps.
 */
#include "ArcFixture.h"

#include "OneCSim.h"
#include "core/archive/ArcThread.h"
#include "core/storage/OptionList.h"
#include "platform/CodePage.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

using namespace testsupport;

// Virtual time moves first, so the callback sees the tick after the sleep. The real pause is a
// whole-number division: with a divisor of 10, 50 ms become 5 ms, and anything under 10 ms becomes
// 0.
void TArcTestClock::Sleep(int ms)
{
    inner_.Sleep(ms);
    {
        // Released before the callback runs, which may therefore call Sleeps() without blocking on
        // this mutex.
        QMutexLocker lock(&mutex_);
        sleeps_ << ms;
    }
    if (realDivisor > 0)
        QThread::msleep(ulong(ms / realDivisor));
    if (onSleep)
        onSleep(inner_.TickCount());
}

QList<int> TArcTestClock::Sleeps() const
{
    QMutexLocker lock(&mutex_);
    return sleeps_;
}

QDateTime ArcTest::StartMoment()
{
    return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 5));
}

void ArcTest::SetUp()
{
    SandboxTest::SetUp();
    // A fatal failure here skips the test body, but TearDown still runs, so it has to cope with
    // members that were never filled.
    ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
    ASSERT_TRUE(QDir().mkpath(Path("tmp")));
    qputenv("TMPDIR", Path("tmp").toUtf8());
    programFolder_.emplace(Path());
    clock_ = std::make_unique<TArcTestClock>(StartMoment());
    SetClock(clock_.get());
    host_ = std::make_unique<TRecordingJobHost>(Path());
    host_->settings.SetPathTo1C(BuiltProgram("onec-sim"));
    host_->settings.SetDetailMes(true);
    host_->settings.SetSaveLog(true);
    host_->settings.SetShowInTray(true);
    host_->settings.SetShowConfMsg(false);
    host_->settings.SetConfErrOnlyShow(false);
    host_->settings.SetBlockMultiTask(false);
}

void ArcTest::TearDown()
{
    // The host goes while the clock is still installed, and the clock is uninstalled before it is
    // destroyed, so the process-wide pointer never refers to a dead object.
    host_.reset();
    SetClock(nullptr);
    clock_.reset();
    qunsetenv("TMPDIR");
    programFolder_.reset();
}

int ArcTest::Sim(const QStringList& args)
{
    const TSimRun run = RunOneCSim(args);
    lastOutput_ = run.output;
    return run.exitCode;
}

void ArcTest::InitInfobase(const QString& folder, const QStringList& args)
{
    ASSERT_EQ(Sim(QStringList{"init", Path(folder), "--code=CB", "--peer=0A", "--record=item=" + folder} + args), 0)
        << lastOutput_.toStdString();
}

void ArcTest::SimSet(const QString& folder, const QStringList& settings)
{
    ASSERT_EQ(Sim(QStringList{"set", Path(folder)} + settings), 0) << lastOutput_.toStdString();
}

// Fills a task in memory; it has no row in the database until Save is called, so a test can still
// change fields.
ArchiveTask ArcTest::NewTask(const QString& folder) const
{
    ArchiveTask t;
    t.Name = QStringLiteral("Архив ") + folder;
    t.OneSPath = Path(folder);
    t.StoreType = QStringLiteral("l");
    t.ArcPath = Path("arc");
    t.FTPMode = QStringLiteral("p");
    t.ArcAuto = QStringLiteral("m");
    t.AutoType = QStringLiteral("d");
    t.AutoClosePause = 0;
    t.Event = DefaultOptionList(kEventOptionKeys);
    return t;
}

int ArcTest::Save(const ArchiveTask& task)
{
    return InsertArchiveTask(host_->database, task);
}

// A missing task fails the test but yields a default one, so the caller's comparisons can go on.
ArchiveTask ArcTest::Load(int id)
{
    const std::optional<ArchiveTask> task = LoadArchiveTask(host_->database, id);
    EXPECT_TRUE(task.has_value());
    return task.value_or(ArchiveTask());
}

void ArcTest::Run(int taskId)
{
    RunToEnd(new TArcThread(*host_, taskId));
}

void ArcTest::RunToEnd(QThread* thread, int limitMs)
{
    // The qualification is needed because the member of the same name hides the free function.
    ASSERT_TRUE(testsupport::RunToEnd({thread}, limitMs)) << "the thread did not end";
}

// Each key gives three options. For "AfterEventFail" they are AfterEventFail set to 1,
// AfterEventFailEdit holding the quoted script path followed by the key, and AfterEventFailWait
// set to 1. The script appends its first argument as a line, so the file keeps the order of the
// events.
QString ArcTest::RecordingEvents(const QStringList& keys)
{
    const QString script = Path("event.sh");
    WriteFile(script, QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(Path("events.txt")).toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QList<std::pair<QString, QString>> options;
    for (const QString& key : keys)
        options << std::pair{key, QStringLiteral("1")}
                << std::pair{key + "Edit", u'"' + script + QStringLiteral("\" ") + key}
                << std::pair{key + "Wait", QStringLiteral("1")};
    return BuildOptionList(options);
}

QStringList ArcTest::EventsRun() const
{
    return QString::fromUtf8(ReadFile(Path("events.txt"))).split(u'\n', Qt::SkipEmptyParts);
}

QStringList ArcTest::Texts() const
{
    return WithoutTimeAndName(host_->lines.Texts());
}

QStringList ArcTest::ErrorTexts() const
{
    return WithoutTimeAndName(host_->lines.ErrorTexts());
}

QStringList ArcTest::HistoryFile(const QString& category) const
{
    // The date comes from the virtual clock: "FTP" on the starting day gives FTP2024-03-05.txt.
    const QString name = category + clock_->Now().date().toString("yyyy-MM-dd") + ".txt";
    return DecodeText(ReadFile(Path("Logs/" + name)), "CP1251").split("\r\n", Qt::SkipEmptyParts);
}

QStringList ArcTest::FilesIn(const QString& folder) const
{
    return QDir(Path(folder)).entryList(QDir::Files, QDir::Name);
}
