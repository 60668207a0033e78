/*
 * Supplies the two halves the dispatcher tests share: a launcher that runs nothing but writes a
 * text line for each start, and a fixture that fills a fresh settings database and makes passes at
 * chosen moments of a virtual clock. A test adds exchanges and entries, sets stamps, makes passes
 * and then compares the launcher's lines and the database cells. The launcher writes to the same
 * database the dispatcher reads, so the outcome played in one pass decides what is due in the
 * next.
 */
#include "DispatcherFixture.h"

#include "core/schedule/Dispatcher.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/Query.h"
#include "platform/Clock.h"

void TRecordingLauncher::StartReceive(int exchangeId, int scheduleEntryId, bool, bool)
{
    starts << QStringLiteral("receive %1/%2").arg(exchangeId).arg(scheduleEntryId);
    Play(exchangeId, scheduleEntryId, QStringLiteral("LastDoRead"));
}

void TRecordingLauncher::StartSend(int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool, bool)
{
    // The suffix appears only when the flag is set, so a plain send is compared without it.
    starts << QStringLiteral("send %1/%2").arg(exchangeId).arg(scheduleEntryId)
                  + (onlyReceivedCodes ? QStringLiteral(" only-received") : QString());
    Play(exchangeId, scheduleEntryId, QStringLiteral("LastDoWrite"));
}

void TRecordingLauncher::StartReceiveThenSend(int exchangeId, int scheduleEntryId, bool sendOnlyIfReceived,
                                              bool mergedRun, bool)
{
    starts << QStringLiteral("chain %1/%2 wir=%3 merge=%4")
                  .arg(exchangeId)
                  .arg(scheduleEntryId)
                  .arg(int(sendOnlyIfReceived))
                  .arg(int(mergedRun));
    Play(exchangeId, scheduleEntryId, QStringLiteral("LastDo"));
}

void TRecordingLauncher::StartAllExchanges(int mode, bool)
{
    // Nothing is played here: without a schedule entry there is no try to count and no stamp to
    // write.
    starts << QStringLiteral("all %1").arg(mode);
}

void TRecordingLauncher::StartArchive(int archiveTaskId)
{
    starts << QStringLiteral("archive %1").arg(archiveTaskId);
}

void TRecordingLauncher::StartAllArchives()
{
    starts << QStringLiteral("all archives");
}

void TRecordingLauncher::StartGroupAction(int groupActionId)
{
    starts << QStringLiteral("group %1").arg(groupActionId);
}

// What the exchange jobs do with a schedule entry: one try counted when the
// job starts, cleared together with the last-run stamp on success.
void TRecordingLauncher::Play(int exchangeId, int scheduleEntryId, const QString& stampColumn)
{
    // Runs before the outcome is written, so the callback still sees the stamp and the counter as
    // the pass found them.
    if (onStart)
        onStart();
    switch (outcome) {
    // Leaves the database untouched, as if the job had not yet got anywhere; the entry keeps its
    // old stamp and counter.
    case TOutcome::Running:
        break;
    case TOutcome::Succeeds:
        WriteExchangeStamp(db_, exchangeId, stampColumn, TMoment::FromDateTime(Clock().Now()));
        WriteScheduleTryUsed(db_, scheduleEntryId, 0);
        break;
    case TOutcome::Fails:
        // With 2 tries used this writes 3, so an entry limited to three tries is given up by the
        // next pass. The stamp stays as it was, which keeps the entry due.
        WriteScheduleTryUsed(db_, scheduleEntryId, ReadScheduleTryUsed(db_, scheduleEntryId) + 1);
        break;
    }
}

void DispatcherTest::SetUp()
{
    // The sandbox comes first because Path needs it, and the tables must exist before anything is
    // inserted. The dispatcher is built last, over the database and the launcher made here.
    SandboxTest::SetUp();
    db_ = std::make_unique<TSettingsDatabase>(Path(QStringLiteral("bases.db")));
    db_->Open();
    db_->Upgrade();
    launcher_ = std::make_unique<TRecordingLauncher>(*db_);
    settings_.SetBlockMultiTask(false);
    dispatcher_ = std::make_unique<TDispatcher>(*db_, *launcher_, [this] { ++archiveListRefreshes_; }, &lists_,
                                                &settings_);
}

int DispatcherTest::AddExchange(const QString& name, int autoExchange)
{
    ExchangeSettings s = NewExchangeSettings();
    s.Name = name;
    s.AutoExchange = autoExchange;
    return InsertExchange(*db_, s);
}

int DispatcherTest::AddEntry(const ScheduleEntry& entry)
{
    const int id = InsertScheduleEntry(*db_, entry);
    // Written separately after the insert, so that a case can begin with tries already spent, for
    // example 3 of 3.
    WriteScheduleTryUsed(*db_, id, entry.try_used);
    return id;
}

int DispatcherTest::AddGroupAction(const GroupAction& action)
{
    return InsertGroupAction(*db_, action);
}

int DispatcherTest::AddArchiveTask(const ArchiveTask& task)
{
    return InsertArchiveTask(*db_, task);
}

ScheduleEntry DispatcherTest::DailyEntry(int exchangeId, const QTime& time, int day, int type)
{
    ScheduleEntry e;
    e.Base_id = exchangeId;
    e.Day = day;
    e.Time = TMoment::FromTime(time);
    e.Type = type;
    e.TimeBorder = QStringLiteral("n");
    e.TimeBorderFrom = TMoment::FromTime(QTime(0, 0));
    e.TimeBorderTo = TMoment::FromTime(QTime(23, 59, 59));
    e.MergeRC = QStringLiteral("n");
    // Has an effect only once a test sets TimeBorder to "y"; d1 is Monday and d7 Sunday.
    e.DaysBorder = QStringLiteral("d1d2d3d4d5d6d7");
    e.PrecTime = QStringLiteral("n");
    return e;
}

ScheduleEntry DispatcherTest::EveryEntry(int exchangeId, int interval, int type)
{
    // Day 8 is what makes it an every-N-minutes entry; the time of day passed here is only a
    // filler.
    ScheduleEntry e = DailyEntry(exchangeId, QTime(0, 0), 8, type);
    e.Interval = interval;
    return e;
}

void DispatcherTest::SetStamp(int exchangeId, const QString& column, const QDateTime& moment)
{
    // An invalid moment is stored as an empty stamp, which stands for an exchange that has never
    // run.
    WriteExchangeStamp(*db_, exchangeId, column, moment.isValid() ? TMoment::FromDateTime(moment) : TMoment());
}

QDateTime DispatcherTest::Stamp(int exchangeId, const QString& column)
{
    return ReadExchangeStamp(*db_, exchangeId, column).ToDateTime();
}

int DispatcherTest::TryUsed(int entryId)
{
    return ReadScheduleTryUsed(*db_, entryId);
}

int DispatcherTest::ArchiveTryUsed(int taskId)
{
    return LoadArchiveTask(*db_, taskId).value().TryUsed;
}

QDateTime DispatcherTest::LastArc(int taskId)
{
    return LoadArchiveTask(*db_, taskId).value().LastArc.ToDateTime();
}

void DispatcherTest::Pass()
{
    dispatcher_->RunPass();
}

void DispatcherTest::PassAt(const QDateTime& moment)
{
    clock_->SetNow(moment);
    Pass();
}

QList<QDateTime> DispatcherTest::PassesThatStart(const QDateTime& from, const QDateTime& to, int step)
{
    QList<QDateTime> starting;
    // From 09:00:00 to 09:00:40 with a step of 10 this makes five passes and leaves the clock at
    // the last one. The step must be positive, or the loop would not end.
    for (QDateTime at = from; at <= to; at = at.addSecs(step)) {
        // The launcher's list grows over the whole test, so only its growth shows whether this
        // pass started something. A pass that starts several jobs still adds its moment once.
        const qsizetype before = launcher_->starts.size();
        PassAt(at);
        if (launcher_->starts.size() > before)
            starting << at;
    }
    return starting;
}
