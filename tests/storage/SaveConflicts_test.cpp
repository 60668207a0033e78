#include "StorageTestSupport.h"

#include "core/storage/ArchiveTask.h"
#include "core/storage/ArchiveTaskSave.h"
#include "core/storage/ExchangeSave.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/GroupActionSave.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/StorageError.h"

#include <functional>
#include <thread>

namespace {

class SaveConflictsTest : public StorageTest {};

// One kind of record as its dialog loads and saves it, reduced to its name
// and its revision.
struct TRecordKindCase {
    const char* kind;
    const char* table;
    std::function<int(TSettingsDatabase&, const QString& name)> insert;
    // The record as a dialog loads it: its name and revision; nullopt when gone.
    std::function<std::optional<std::pair<QString, int>>(TSettingsDatabase&, int id)> load;
    // The dialog's Ok with the name typed and the revision it loaded; the
    // other values as a new record has them.
    std::function<void(TSettingsDatabase&, int id, const QString& name, int revision)> save;
    std::function<void(TSettingsDatabase&, int id)> remove;
};

const QList<TRecordKindCase>& Kinds()
{
    static const QList<TRecordKindCase> kinds = {
        {"exchange", "bases",
         [](TSettingsDatabase& db, const QString& name) {
             ExchangeSettings s = NewExchangeSettings();
             s.Name = name;
             return SaveExchangeWithSchedule(db, -1, s, {});
         },
         [](TSettingsDatabase& db, int id) -> std::optional<std::pair<QString, int>> {
             const std::optional<ExchangeSettings> s = LoadExchange(db, id);
             return s ? std::optional(std::pair{s->Name, s->Revision}) : std::nullopt;
         },
         [](TSettingsDatabase& db, int id, const QString& name, int revision) {
             ExchangeSettings s = NewExchangeSettings();
             s.Name = name;
             s.Revision = revision;
             ScheduleEntry entry;
             entry.Day = 7;
             SaveExchangeWithSchedule(db, id, s, {entry});
         },
         [](TSettingsDatabase& db, int id) { DeleteExchange(db, id); }},
        {"archive task", "arcs",
         [](TSettingsDatabase& db, const QString& name) {
             ArchiveTask t;
             t.Name = name;
             return SaveArchiveTask(db, -1, t);
         },
         [](TSettingsDatabase& db, int id) -> std::optional<std::pair<QString, int>> {
             const std::optional<ArchiveTask> t = LoadArchiveTask(db, id);
             return t ? std::optional(std::pair{t->Name, t->Revision}) : std::nullopt;
         },
         [](TSettingsDatabase& db, int id, const QString& name, int revision) {
             ArchiveTask t;
             t.Name = name;
             t.Revision = revision;
             SaveArchiveTask(db, id, t);
         },
         [](TSettingsDatabase& db, int id) { DeleteArchiveTask(db, id); }},
        {"group action", "gd",
         [](TSettingsDatabase& db, const QString& name) {
             GroupAction g;
             g.name = name;
             return SaveGroupActionWithItems(db, -1, g, {}, {});
         },
         [](TSettingsDatabase& db, int id) -> std::optional<std::pair<QString, int>> {
             const std::optional<GroupAction> g = LoadGroupAction(db, id);
             return g ? std::optional(std::pair{g->name, g->Revision}) : std::nullopt;
         },
         [](TSettingsDatabase& db, int id, const QString& name, int revision) {
             GroupAction g;
             g.name = name;
             g.Revision = revision;
             GroupActionItem item;
             item.base_id = 1;
             SaveGroupActionWithItems(db, id, g, {item}, {});
         },
         [](TSettingsDatabase& db, int id) { DeleteGroupAction(db, id); }},
    };
    return kinds;
}

// Runs a save on a thread of its own, that is on a connection of its own, as
// a second window's program would; gives the refusal, empty when it saved.
QString SaveElsewhere(const std::function<void()>& save)
{
    QString refusal;
    // A joined std::thread, whose end ThreadSanitizer sees as the join.
    std::thread thread([&] {
        try {
            save();
        } catch (const TStorageError& error) {
            refusal = error.Message();
        }
    });
    thread.join();
    return refusal;
}

// Two windows open one record: the first save wins, the second is refused
// with the reason and writes nothing; opened again, it saves.
TEST_F(SaveConflictsTest, TheLaterOfTwoSavesIsRefusedAndNothingIsLost)
{
    TSettingsDatabase& db = FreshDatabase();
    for (const TRecordKindCase& c : Kinds()) {
        SCOPED_TRACE(c.kind);
        const int id = c.insert(db, QStringLiteral("Склад"));
        const int openedByBoth = c.load(db, id)->second;
        EXPECT_EQ(openedByBoth, 0);

        EXPECT_EQ(SaveElsewhere([&] { c.save(db, id, QStringLiteral("Склад первый"), openedByBoth); }), "");
        const QString refusal = SaveElsewhere([&] { c.save(db, id, QStringLiteral("Склад второй"), openedByBoth); });
        EXPECT_EQ(refusal, QStringLiteral("Запись «Склад второй» изменена в другом окне после того, как вы её "
                                          "открыли. Закройте окно и откройте запись заново."));
        EXPECT_EQ(c.load(db, id), std::pair(QStringLiteral("Склад первый"), 1));

        c.save(db, id, QStringLiteral("Склад второй"), c.load(db, id)->second);
        EXPECT_EQ(c.load(db, id), std::pair(QStringLiteral("Склад второй"), 2));
    }
    // The refused saves left no schedule entry or item of their own.
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM `sync_times`").toInt(), 1);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM `gd_items`").toInt(), 1);
}

// A record deleted while a dialog had it open is not brought back by that
// dialog's save, nor are its schedule entries or items.
TEST_F(SaveConflictsTest, ASaveOfADeletedRecordIsRefused)
{
    TSettingsDatabase& db = FreshDatabase();
    for (const TRecordKindCase& c : Kinds()) {
        SCOPED_TRACE(c.kind);
        const int id = c.insert(db, QStringLiteral("Касса"));
        const int opened = c.load(db, id)->second;
        c.remove(db, id);
        const QString refusal = SaveElsewhere([&] { c.save(db, id, QStringLiteral("Касса"), opened); });
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Запись «Касса» удалена в другом окне"))) << refusal.toStdString();
        EXPECT_EQ(c.load(db, id), std::nullopt);
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT count(*) FROM `%1`").arg(c.table)).toInt(), 0);
    }
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM `sync_times`").toInt(), 0);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM `gd_items`").toInt(), 0);
}

// A row that an older program adds names no revision: it starts at 0 and
// the windows of this one save it.
TEST_F(SaveConflictsTest, ARowOfAnOlderProgramIsSavedFromRevisionZero)
{
    TSettingsDatabase& db = FreshDatabase();
    for (const TRecordKindCase& c : Kinds()) {
        SCOPED_TRACE(c.kind);
        const QString nameColumn = QString::fromLatin1(c.table) == QLatin1String("gd") ? "name" : "Name";
        TQuery insert(db);
        insert.Exec(QStringLiteral("INSERT INTO `%1` (`%2`) VALUES ('Опт')").arg(c.table, nameColumn));
        const int id = Scalar(db, QStringLiteral("SELECT max(`id`) FROM `%1`").arg(c.table)).toInt();
        ASSERT_EQ(c.load(db, id), std::pair(QStringLiteral("Опт"), 0));
        c.save(db, id, QStringLiteral("Опт 2"), 0);
        EXPECT_EQ(c.load(db, id), std::pair(QStringLiteral("Опт 2"), 1));
    }
}

} // namespace
