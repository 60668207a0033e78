/*
 * Checks that a window attached to the service over its local socket works on records exactly as
 * they stand in the service's own database. Each test starts a real service, attaches sessions or
 * a raw socket to it, and compares what comes back with a second store opened straight on the
 * file, with the expected error text, or with what another window hears. The differences between
 * the kinds of record sit in a table of lambdas, so one loop drives them all. Tests that go
 * through a session give the service another machine's id, which sends the records over the
 * channel, and they attach before asking for a record.
 */
#include "AttachedServiceFixture.h"
#include "core/program/ChannelMessage.h"
#include "core/session/AttachProtocol.h"
#include "core/session/ChannelRecordStore.h"
#include "core/session/DatabaseRecordStore.h"
#include "core/session/RecordMessages.h"
#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"

#include <QCborArray>
#include <QLocalSocket>
#include <QTest>

#include <csignal>
#include <thread>

using namespace testsupport;

namespace {

// The service as a window on another machine sees it: its bases.db is not
// this machine's, so the window's records go over the channel.
const QString kOtherMachine = QStringLiteral("QUORVANDEL_MACHINE_ID=0123456789abcdef0123456789abcdef");

// The hour must be 0 to 23 and the minute is fixed, so Entry(2, 9) is day 2 at 09:30 and Entry(8,
// 0) is day 8 at 00:30. The other fields get fixed values, so that comparing two loads covers them
// as well.
ScheduleEntry Entry(int day, int hour)
{
    ScheduleEntry entry;
    entry.Day = day;
    entry.Time = TMoment::FromTime(QTime(hour, 30));
    entry.Type = 1;
    entry.TimeBorder = QStringLiteral("n");
    entry.MergeRC = QStringLiteral("n");
    entry.DaysBorder = QStringLiteral("d1d3");
    entry.PrecTime = QStringLiteral("y");
    return entry;
}

// The flag sets both ItemType and WriteIfRead: a condition has false in both, an action true in
// both.
GroupActionItem Item(bool isAction, int exchangeId, int type)
{
    GroupActionItem item;
    item.ItemType = isAction;
    item.base_id = exchangeId;
    item.Type = type;
    item.WriteIfRead = isAction;
    return item;
}

// One kind of record as the test saves, compares and lists it through either store.
struct TKindCase {
    const char* what;
    // Goes to Copy and Delete as an argument and is looked for among the kinds another window has
    // heard of.
    TRecordKind kind;
    // Saves the record of id (-1: a new one) under name, as its dialog would:
    // from what it loaded, with the revision it loaded.
    std::function<int(TRecordStore&, int id, const QString& name)> save;
    // The record as each store loads it is the same; and its name.
    std::function<bool(TRecordStore&, TRecordStore&, int id)> sameLoad;
    // Gives nullopt when the store has no such record, which is how the test sees a deletion.
    std::function<std::optional<QString>(TRecordStore&, int id)> name;
    // Every row of the list, all columns.
    std::function<QStringList(TRecordStore&)> rows;
};

// The group action case captures exchangeId by value, because the lambdas are run after this
// function has returned. Its items point at that exchange through base_id.
QList<TKindCase> KindCases(int exchangeId)
{
    return {
        {"exchanges", TRecordKind::Exchanges,
         [](TRecordStore& store, int id, const QString& name) {
             TExchangeRecord record{NewExchangeSettings(), {Entry(2, 9), Entry(8, 0)}};
             // The loaded record replaces all that was built above, its revision included, so the
             // save counts as an edit of the stored state. The id must belong to a stored record,
             // since the result is dereferenced without a check.
             if (id > 0)
                 record = *store.LoadExchange(id);
             record.Settings.Name = name;
             // Line break, quotes and Cyrillic letters in one value try the channel's encoding on
             // more than plain ASCII.
             record.Settings.RecEvent = QStringLiteral("\r\nBefore=echo «до»");
             // last() needs a schedule that is not empty: a new record starts with two entries,
             // and an edit loads what was saved before.
             record.Schedule.last().Interval = 45;
             return store.SaveExchange(id, record.Settings, record.Schedule);
         },
         [](TRecordStore& a, TRecordStore& b, int id) { return a.LoadExchange(id) == b.LoadExchange(id); },
         [](TRecordStore& store, int id) -> std::optional<QString> {
             const auto record = store.LoadExchange(id);
             return record ? std::optional(record->Settings.Name) : std::nullopt;
         },
         [](TRecordStore& store) {
             QStringList rows;
             for (const TExchangeListRow& r : store.ListExchanges())
                 rows << QStringList{QString::number(r.id), r.Name, r.LastDoRead, r.LastDoWrite, r.OneSPath}.join('|');
             return rows;
         }},
        {"archive tasks", TRecordKind::ArchiveTasks,
         [](TRecordStore& store, int id, const QString& name) {
             ArchiveTask task;
             if (id > 0)
                 task = *store.LoadArchiveTask(id);
             task.Name = name;
             task.StoreType = QStringLiteral("l");
             task.ArcPath = QStringLiteral("/srv/arc");
             task.AutoDayTime = TMoment::FromTime(QTime(23, 15));
             task.FTPPort = 2121;
             return store.SaveArchiveTask(id, task);
         },
         [](TRecordStore& a, TRecordStore& b, int id) { return a.LoadArchiveTask(id) == b.LoadArchiveTask(id); },
         [](TRecordStore& store, int id) -> std::optional<QString> {
             const auto task = store.LoadArchiveTask(id);
             return task ? std::optional(task->Name) : std::nullopt;
         },
         [](TRecordStore& store) {
             QStringList rows;
             for (const TArchiveTaskListRow& r : store.ListArchiveTasks())
                 rows << QStringList{QString::number(r.id), r.Name, r.OneSPath, r.LastArc}.join('|');
             return rows;
         }},
        {"group actions", TRecordKind::GroupActions,
         [exchangeId](TRecordStore& store, int id, const QString& name) {
             GroupAction action;
             action.type = 8;
             action.Interval = 10;
             action.Start = action.LastDo = TMoment(46000.25);
             // Takes the action alone. The loaded conditions and actions are dropped, and the save
             // below sends the same one condition and two actions each time.
             if (id > 0)
                 action = store.LoadGroupAction(id)->Action;
             action.name = name;
             action.Auto = true;
             return store.SaveGroupAction(id, action, {Item(false, exchangeId, 0)},
                                          {Item(true, exchangeId, 1), Item(true, exchangeId, 2)});
         },
         [](TRecordStore& a, TRecordStore& b, int id) { return a.LoadGroupAction(id) == b.LoadGroupAction(id); },
         [](TRecordStore& store, int id) -> std::optional<QString> {
             const auto action = store.LoadGroupAction(id);
             return action ? std::optional(action->Action.name) : std::nullopt;
         },
         [](TRecordStore& store) {
             QStringList rows;
             for (const TGroupActionListRow& r : store.ListGroupActions())
                 rows << QString::number(r.id) + '|' + r.Name;
             return rows;
         }},
    };
}

// A raw window on the channel: the attach frame, then messages both ways.
class TRawWindow {
public:
    // If no connection comes within 5 seconds, nothing is written here and no error is raised; Ask
    // then finds the socket unconnected and returns nullopt.
    explicit TRawWindow(const QString& channel)
    {
        socket_.connectToServer(channel);
        if (socket_.waitForConnected(5000))
            socket_.write(AttachRequestFrame());
    }
    // The answer to the request, read past everything else the service pushes.
    std::optional<QCborMap> Ask(QCborMap request, qint64 id)
    {
        // The request is a copy, so the caller's map stays as it was. Answers are told apart by
        // this id alone, so each request on a connection needs its own.
        request.insert(QStringLiteral("id"), id);
        socket_.write(attach::Frame(request));
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && socket_.state() == QLocalSocket::ConnectedState) {
            // One read may bring several messages or only a part of one, so every complete message
            // is taken out before the socket is waited on again. Messages of another type or with
            // another id are dropped here.
            while (std::optional<QCborMap> message = reader_.Next())
                if (attach::TypeOf(*message) == QLatin1String(attach::kRecordAnswer)
                    && message->value(QStringLiteral("id")).toInteger() == id)
                    return message;
            // Waiting in slices of 100 ms lets the loop look at the deadline and the connection
            // state between reads. When nothing came, readAll is empty and adds nothing.
            socket_.waitForReadyRead(100);
            reader_.Append(socket_.readAll());
        }
        // Reached when 10 seconds have passed or the connection is closed, so a caller that
        // asserts an answer also notices a service that hung up.
        return std::nullopt;
    }

private:
    QLocalSocket socket_;
    // Uses the limit for messages from the server, since this end reads what the service sends.
    attach::TMessageReader reader_{attach::kMaxServerMessage};
};

} // namespace

// Through the channel every kind of record is listed, loaded, saved (new and
// edited), copied and deleted exactly as the service's own bases.db has it;
// each write is the file's at once, and every other window hears it.
TEST_F(AttachedServiceTest, RecordsOverTheChannelAreTheServicesDatabase)
{
    StartService({kOtherMachine});
    TAttachedSession window(Channel()), other(Channel());
    TSessionRecorder heardByOther(other);
    ASSERT_EQ(window.Attach(), QString());
    ASSERT_EQ(other.Attach(), QString());
    // The premise of the test: if the window could open the file itself, the comparisons below
    // would say nothing about the channel.
    ASSERT_FALSE(window.DatabaseReachable());
    TRecordStore& channel = window.Records();
    // Opened on the file the running service uses, so each comparison sees what is stored at that
    // moment.
    TSettingsDatabase db(home_ + "/bases.db");
    TDatabaseRecordStore direct(db);
    EXPECT_EQ(channel.DatabasePath(), direct.DatabasePath());

    for (const TKindCase& c : KindCases(exchangeId_)) {
        SCOPED_TRACE(c.what);
        const int id = c.save(channel, -1, "Новая");
        ASSERT_GT(id, 0);
        EXPECT_EQ(c.name(direct, id), "Новая");
        EXPECT_TRUE(c.sameLoad(channel, direct, id));

        // The lambda loads the record again through the channel before saving, so the revision it
        // sends is the current one and the save is accepted.
        c.save(channel, id, "Правленая");
        EXPECT_EQ(c.name(direct, id), "Правленая");
        EXPECT_TRUE(c.sameLoad(channel, direct, id));

        const int copy = channel.Copy(c.kind, id);
        EXPECT_NE(copy, id);
        // The service builds the copy's name from a prefix and the source's present name, so the
        // edited name has to appear and not the first one.
        EXPECT_EQ(c.name(direct, copy), "Новая на основе: Правленая");
        EXPECT_TRUE(c.sameLoad(channel, direct, copy));
        EXPECT_EQ(c.rows(channel), c.rows(direct));
        // The new record and its copy make 2. Exchanges have 3, because the fixture's own exchange
        // is in that list already.
        EXPECT_EQ(c.rows(channel).size(), c.kind == TRecordKind::Exchanges ? 3 : 2);

        channel.Delete(c.kind, copy);
        EXPECT_EQ(c.name(direct, copy), std::nullopt);
        // Asked through the channel too, so that the window is seen to lose the record and not
        // only the file.
        EXPECT_EQ(c.name(channel, copy), std::nullopt);
        EXPECT_EQ(c.rows(channel), c.rows(direct));

        // Four writes were made for this kind: new, edit, copy and delete. Word of them reaches
        // the other session through the event loop, so the test waits, and more than four notices
        // are allowed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return heardByOther.records.count(c.kind) >= 4; }, 10000))
            << heardByOther.records.count(c.kind);
    }
    StopService();
}

// Two windows over the channel edit one record: the later save is refused
// with the text the dialogs show, and the first one's values stay.
TEST_F(AttachedServiceTest, TheLaterOfTwoSavesOverTheChannelIsRefused)
{
    StartService({kOtherMachine});
    TAttachedSession first(Channel()), second(Channel());
    ASSERT_EQ(first.Attach(), QString());
    ASSERT_EQ(second.Attach(), QString());
    // Both windows load before either saves, so they hold the same revision; loading the second
    // one after the first save would leave no conflict to refuse.
    std::optional<TExchangeRecord> mine = first.Records().LoadExchange(exchangeId_);
    std::optional<TExchangeRecord> theirs = second.Records().LoadExchange(exchangeId_);
    ASSERT_TRUE(mine && theirs);

    mine->Settings.Name = "Склад Первый";
    // This save moves the stored revision on, which makes the copy held by the second window out
    // of date.
    first.Records().SaveExchange(exchangeId_, mine->Settings, mine->Schedule);
    theirs->Settings.Name = "Склад Второй";
    try {
        second.Records().SaveExchange(exchangeId_, theirs->Settings, theirs->Schedule);
        ADD_FAILURE() << "the later save went through";
    } catch (const TStorageError& error) {
        EXPECT_TRUE(error.Message().contains("изменена в другом окне")) << error.Message().toStdString();
        // A conflict must not pass for a busy database, because repeating the save with the same
        // old revision would be refused again.
        EXPECT_FALSE(error.Busy());
    }
    // Loaded through the refused window, so it also shows that this session still works after the
    // error.
    EXPECT_EQ(second.Records().LoadExchange(exchangeId_)->Settings.Name, "Склад Первый");
    StopService();
}

// A request the service cannot run is answered with the Russian reason and
// runs nothing; the window's connection stays and its next request is served.
TEST_F(AttachedServiceTest, AMalformedRecordRequestIsAnsweredWithAReasonAndTheConnectionStays)
{
    // No other machine id is needed here: the raw window has no session that could open the file,
    // and its requests go over the socket in any case.
    StartService();
    // The record map holds the name alone, so the service is expected to stop at the first field
    // it misses, «ID».
    QCborMap noFields = attach::RecordRequest(attach::kOpSave, TRecordKind::Exchanges, exchangeId_);
    noFields.insert(QStringLiteral("record"), QCborMap{{QStringLiteral("Name"), QStringLiteral("Пусто")}});
    noFields.insert(QStringLiteral("entries"), QCborArray());
    QCborMap wrongType = attach::RecordRequest(attach::kOpSave, TRecordKind::ArchiveTasks, -1);
    QCborMap task = attach::EncodeRecord(ArchiveTask());
    // Text where a number belongs; the rest of the record is what EncodeRecord gives, so the
    // refusal comes from this one field.
    task.insert(QStringLiteral("FTPPort"), QStringLiteral("21; DROP TABLE arcs"));
    wrongType.insert(QStringLiteral("record"), task);
    QCborMap hugeId = attach::RecordRequest(attach::kOpLoad, TRecordKind::Exchanges);
    // 2 to the power of 40 does not fit in 32 bits, and cutting it down would leave 0, so the
    // range has to be checked on the full value. The cast comes before the shift, since shifting a
    // 32-bit int by 40 is undefined.
    hugeId.insert(QStringLiteral("target"), qint64(1) << 40);
    // Neither list of items is sent, and the answer names the first one missed, «conditions».
    QCborMap noItems = attach::RecordRequest(attach::kOpSave, TRecordKind::GroupActions, -1);
    noItems.insert(QStringLiteral("record"), attach::EncodeRecord(GroupAction()));
    const struct {
        const char* what;
        QCborMap request;
        const char* reason;
    } cases[] = {
        {"a kind out of range", attach::RecordRequest(attach::kOpList, TRecordKind(77)), "неизвестный вид записей"},
        {"an unknown action", attach::RecordRequest("drop", TRecordKind::Exchanges, exchangeId_),
         "неизвестное действие с записями"},
        {"a record without its fields", noFields, "в записи нет поля «ID»"},
        {"a field of the wrong type", wrongType, "поле «FTPPort» записи неверного вида"},
        {"a save without its items", noItems, "«conditions»: нет списка записей"},
        {"a huge id", hugeId, "номер записи вне допустимого диапазона"},
        {"no id at all", attach::RecordRequest(attach::kOpDelete, TRecordKind::Exchanges, 0),
         "номер записи вне допустимого диапазона"},
    };
    // One connection serves all the cases, so a service that hung up after a refusal would leave
    // the next Ask without an answer.
    TRawWindow window(Channel());
    qint64 id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QCborMap> answer = window.Ask(c.request, ++id);
        ASSERT_TRUE(answer);
        const QString error = answer->value(QStringLiteral("error")).toString();
        EXPECT_TRUE(error.startsWith("Служба отклонила запрос окна: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
    }
    // A valid request comes last, on the same connection, to show that the refusals did it no
    // harm.
    const std::optional<QCborMap> rows = window.Ask(attach::RecordRequest(attach::kOpList, TRecordKind::Exchanges), ++id);
    ASSERT_TRUE(rows);
    // A missing key reads as an empty string too, so an answer without an error field passes.
    EXPECT_EQ(rows->value(QStringLiteral("error")).toString(), QString());
    ASSERT_EQ(rows->value(QStringLiteral("rows")).toArray().size(), 1);
    // The first bad save was aimed at this very exchange with the name «Пусто», so the old name
    // shows that nothing of it was stored.
    EXPECT_EQ(rows->value(QStringLiteral("rows")).toArray().at(0).toMap().value(QStringLiteral("Name")).toString(),
              "Склад");
    EXPECT_TRUE(service_->Runs());
    StopService();
}

// A service that does not answer in time gives the Russian reason, and the
// link stays for the next request; a service that goes while a request waits
// gives the lost connection's reason at once, and the window shows the loss.
TEST_F(AttachedServiceTest, AServiceThatDoesNotAnswerOrGoesGivesTheReasonNeverAHang)
{
    StartService({kOtherMachine});
    TAttachedSession window(Channel());
    TSessionRecorder heard(window);
    ASSERT_EQ(window.Attach(), QString());
    // Shortens the wait so that the first part takes about a second; the expected text quotes this
    // value as 1 с.
    window.SetAnswerWait(1000);

    // SIGSTOP freezes the process but leaves its socket open, so the request can end only by
    // running out of time.
    service_->Signal(SIGSTOP);
    try {
        window.Records().ListExchanges();
        ADD_FAILURE() << "a stopped service answered";
    } catch (const TStorageError& error) {
        EXPECT_TRUE(error.Message().startsWith("Служба не ответила за 1 с")) << error.Message().toStdString();
    }
    service_->Signal(SIGCONT);
    // The full wait is put back so that the second part can be seen to end by the lost connection
    // and not by the clock. The request already given up may still be answered late, and the next
    // one must get its own rows.
    window.SetAnswerWait(TAttachedSession::kAnswerWaitMs);
    EXPECT_EQ(window.Records().ListExchanges().size(), 1);
    EXPECT_EQ(window.Link(), TSessionLink::Attached);

    service_->Signal(SIGSTOP);
    const qint64 pid = service_->Pid();
    // LoadExchange blocks this thread, so the kill has to come from another. The 300 ms give the
    // request time to be sent and waiting, and SIGKILL also ends a process that is stopped.
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid_t(pid), SIGKILL);
    });
    QElapsedTimer waited;
    waited.start();
    try {
        window.Records().LoadExchange(exchangeId_);
        ADD_FAILURE() << "a killed service answered";
    } catch (const TStorageError& error) {
        EXPECT_TRUE(error.Message().startsWith("Соединение со службой потеряно")) << error.Message().toStdString();
    }
    // Destroying a thread that was not joined would end the whole test program, so this comes
    // before the checks.
    killer.join();
    // Less than the full wait means that the loss itself ended the request.
    EXPECT_LT(waited.elapsed(), TAttachedSession::kAnswerWaitMs);
    // The change of link is recorded from a signal that may still be on its way, so the event loop
    // gets up to 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.links.contains(TSessionLink::Lost); }, 5000));
    EXPECT_EQ(window.Link(), TSessionLink::Lost);
    // With the link lost, a new request has to throw as well.
    EXPECT_THROW(window.Records().ListExchanges(), TStorageError);
}

// A record over the window's message limit is refused by the window itself,
// with the reason, before the service would drop the connection for it: the
// link stays and the stored record is as it was.
TEST_F(AttachedServiceTest, ARecordTooLargeForTheChannelIsRefusedByTheWindowAndTheLinkStays)
{
    StartService({kOtherMachine});
    TAttachedSession window(Channel());
    ASSERT_EQ(window.Attach(), QString());
    std::optional<TExchangeRecord> exchange = window.Records().LoadExchange(exchangeId_);
    ASSERT_TRUE(exchange);
    const QString stored = exchange->Settings.RecEvent;
    // Each letter takes one byte in CBOR's UTF-8 text, so this field alone fills the limit and the
    // rest of the message takes it over.
    exchange->Settings.RecEvent = QString(attach::kMaxClientMessage, QChar(u'a'));
    try {
        window.Records().SaveExchange(exchangeId_, exchange->Settings, exchange->Schedule);
        ADD_FAILURE() << "a record over the limit was sent";
    } catch (const TStorageError& error) {
        EXPECT_TRUE(error.Message().startsWith("Запись слишком велика для передачи службе"))
            << error.Message().toStdString();
    }
    EXPECT_EQ(window.Link(), TSessionLink::Attached);
    // The load goes over the same link, so it proves that the connection still serves and that the
    // old value is still stored.
    EXPECT_EQ(window.Records().LoadExchange(exchangeId_)->Settings.RecEvent, stored);
    StopService();
}
