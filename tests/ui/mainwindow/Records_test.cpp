/*
 * Presses the copy, delete, stop and run buttons of the three record lists in the real window and
 * checks what became of the database rows, the run lists and the history pane. Records are
 * inserted before Open(), and the tests never select a row themselves: each click relies on the
 * window having selected the single row of its list. Database checks go partly through the typed
 * loaders and partly through raw queries, where NULL must be told from an empty text.
 */
#include "MainWindowFixture.h"

#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "ui/common/Dialogs.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/TRecordListView.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace testsupport;

namespace {

// Reads one raw value, past the typed loaders, so that NULL stays visible. A missing row gives the
// text "<no row>", which is not null, so an isNull() check fails instead of passing by accident.
QVariant Column(TSettingsDatabase& db, const QString& table, int id, const QString& column)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT `%1` FROM `%2` WHERE `id`=%3").arg(column, table).arg(id));
    return q.Next() ? q.Value(0) : QVariant(QStringLiteral("<no row>"));
}

// COUNT(*) gives one row even for an empty table, so -1 means the query itself brought nothing and
// can't be mistaken for a count of 0.
int Count(TSettingsDatabase& db, const QString& table)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(table));
    return q.Next() ? q.Value(0).toInt() : -1;
}

} // namespace

TEST_F(MainWindowTest, CopyingAnExchangeCopiesItsValuesAsTheyAreWithItsScheduleEntries)
{
    TSettingsDatabase& db = core_->Database();
    ExchangeSettings s = NewExchangeSettings();
    s.Name = QStringLiteral("Касса");
    // These two are emptied so that the copy can be checked for keeping them empty, next to
    // RecPOP, which has a value to carry over.
    s.BaseCode.clear();
    s.SendZipPsw.clear();
    s.RecPOP = QStringLiteral("pop.example.org");
    const int source = InsertExchange(db, s);
    // An old row: a column that was never written holds NULL.
    TQuery(db).Exec(QStringLiteral("UPDATE `bases` SET `RecEvent`=NULL WHERE `ID`=%1").arg(source));
    ScheduleEntry daily;
    daily.Base_id = source;
    daily.Day = 7;
    daily.Time = TMoment::FromTime(QTime(9, 0));
    daily.try_count = 3;
    daily.TimeBorder = QStringLiteral("n");
    daily.MergeRC = QStringLiteral("n");
    daily.DaysBorder = QStringLiteral("d1d2d3d4d5");
    daily.PrecTime = QStringLiteral("n");
    const int first = InsertScheduleEntry(db, daily);
    // Gives the source a used try, so the test can tell a counter reset in the copy from one that
    // was 0 all along.
    WriteScheduleTryUsed(db, first, 2);
    ScheduleEntry everyTen = daily;
    everyTen.Day = 8;
    everyTen.Interval = 10;
    everyTen.Type = 1;
    InsertScheduleEntry(db, everyTen);

    TMainForm& form = Open();
    Click(QStringLiteral("CopyRBDBtn"));

    ASSERT_EQ(form.ExchangeList().RowCount(), 2);
    const QList<ExchangeSettings> all = LoadAllExchanges(db);
    ASSERT_EQ(all.size(), 2);
    // The order of the loaded rows is not relied on: whichever of the two doesn't have the
    // source's id is the copy.
    const ExchangeSettings& copy = all[0].ID == source ? all[1] : all[0];
    EXPECT_EQ(copy.Name, QStringLiteral("Новая на основе: Касса"));
    EXPECT_EQ(copy.BaseCode, QString());
    EXPECT_EQ(copy.SendZipPsw, QString());
    EXPECT_EQ(copy.RecPOP, QStringLiteral("pop.example.org"));
    // Read with a raw query because the loaded field alone would not show whether the column holds
    // NULL or an empty text.
    EXPECT_TRUE(Column(db, QStringLiteral("bases"), copy.ID, QStringLiteral("RecEvent")).isNull());

    const QList<ScheduleEntry> sourceEntries = LoadScheduleEntries(db, source);
    const QList<ScheduleEntry> copied = LoadScheduleEntries(db, copy.ID);
    ASSERT_EQ(copied.size(), 2);
    // Entries are paired by position, so both lists must load in the same order. The id, owner and
    // try counter are replaced in the expected entry; all else, such as Day 7 in one and Interval
    // 10 in the other, must match the source.
    for (int i = 0; i < 2; ++i) {
        ScheduleEntry expected = sourceEntries[i];
        expected.id = copied[i].id;
        expected.Base_id = copy.ID;
        expected.try_used = 0;
        EXPECT_EQ(copied[i], expected) << i;
    }
    // The reset belongs to the copy only: the source entry still shows its 2 used tries.
    EXPECT_EQ(ReadScheduleTryUsed(db, first), 2);
    // The source stays selected, as it was.
    EXPECT_EQ(form.ExchangeList().SelectedId(), source);
}

TEST_F(MainWindowTest, CopyingAnArchiveTaskResetsItsTriesAndKeepsEmptyColumnsEmpty)
{
    TSettingsDatabase& db = core_->Database();
    const int source = AddArchiveTask(QStringLiteral("Ночная"));
    // A non-zero counter on the source, so that the 0 expected in the copy proves a reset.
    WriteArchiveTaskTryUsed(db, source, 4);
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(2);
    Click(QStringLiteral("CopyArcBtn"));

    ASSERT_EQ(form.ArchiveTaskList().RowCount(), 2);
    const QList<ArchiveTask> all = LoadAllArchiveTasks(db);
    ASSERT_EQ(all.size(), 2);
    const ArchiveTask& copy = all[0].id == source ? all[1] : all[0];
    // The expected copy is the source as stored, with just the id, name and counter changed, so a
    // field lost or altered in copying fails the comparison.
    ArchiveTask expected = *LoadArchiveTask(db, source);
    expected.id = copy.id;
    expected.Name = QStringLiteral("Новая на основе: Ночная");
    expected.TryUsed = 0;
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(copy.ArcPsw, QString());
}

TEST_F(MainWindowTest, CopyingAGroupActionCopiesItsItemsWithoutMarkingThemDone)
{
    TSettingsDatabase& db = core_->Database();
    const int exchange = AddExchange(QStringLiteral("Касса"));
    const int source = AddGroupAction(QStringLiteral("Утро"));
    GroupActionItem condition;
    condition.gd_id = source;
    condition.base_id = exchange;
    condition.Type = 0;
    const int item = InsertGroupActionItem(db, condition);
    // Puts NULL into LastDo directly, the state whose survival in the copy is checked at the end.
    TQuery(db).Exec(QStringLiteral("UPDATE `gd_items` SET `LastDo`=NULL WHERE `id`=%1").arg(item));
    GroupActionItem action = condition;
    action.ItemType = true;
    action.Type = 1;
    InsertGroupActionItem(db, action);

    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(1);
    Click(QStringLiteral("CopyGDBtn"));

    ASSERT_EQ(form.GroupActionList().RowCount(), 2);
    const QList<GroupAction> all = LoadAllGroupActions(db);
    const GroupAction& copy = all[0].id == source ? all[1] : all[0];
    EXPECT_EQ(copy.name, QStringLiteral("Новая на основе: Утро"));
    const QList<GroupActionItem> items = LoadGroupActionItems(db, copy.id);
    // Two items must arrive, the condition (ItemType false) before the action (ItemType true). The
    // size is asserted first because the lines below index into the list.
    ASSERT_EQ(items.size(), 2);
    EXPECT_FALSE(items[0].ItemType);
    EXPECT_TRUE(items[1].ItemType);
    EXPECT_EQ(items[1].Type, 1);
    // The copied item still points at the same exchange; copying a group action doesn't copy the
    // exchanges it uses.
    EXPECT_EQ(items[0].base_id, exchange);
    // An item never done must not read as done: NULL, not an empty text.
    EXPECT_TRUE(Column(db, QStringLiteral("gd_items"), items[0].id, QStringLiteral("LastDo")).isNull());
}

TEST_F(MainWindowTest, DeletingAsksFirstAndActsOnlyOnAnExplicitYes)
{
    TSettingsDatabase& db = core_->Database();
    AddExchange(QStringLiteral("Касса"));
    AddArchiveTask(QStringLiteral("Ночная"));
    AddGroupAction(QStringLiteral("Утро"));
    TMainForm& form = Open();
    // Each case names a button, the table it deletes from, the tab that holds it and the exact
    // question, which must quote the record's name.
    const struct {
        QString button;
        QString table;
        int page;
        QString question;
    } cases[] = {
        {QStringLiteral("DelRBDBtn"), QStringLiteral("bases"), 0,
         QStringLiteral("Сейчас будет удалена БД \"Касса\" из списка синхронизации. Продолжить?")},
        {QStringLiteral("DelArcBtn"), QStringLiteral("arcs"), 2,
         QStringLiteral("Сейчас будет удалена архивация \"Ночная\" из списка архиваций. Продолжить?")},
        {QStringLiteral("DelGDBtn"), QStringLiteral("gd"), 1,
         QStringLiteral("Сейчас будет удалено групповое действие \"Утро\" из списка. Продолжить?")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        form.Tabs().setCurrentIndex(c.page);
        // No, then Esc or the box's close button (both give Cancel).
        for (const TAnswer answer : {TAnswer::No, TAnswer::Cancel}) {
            // The answer is set before the click, since the question is asked and answered while
            // the click is being handled.
            Dialogs::SetNextAnswer(answer);
            Click(c.button);
            // Taking the texts also empties the store, so each pass compares against exactly one
            // question. The row count stays at 1 through both refusals and falls to 0 only after
            // Yes.
            EXPECT_EQ(Dialogs::TakeShownTexts(), QStringList{c.question});
            EXPECT_EQ(Count(db, c.table), 1);
        }
        Dialogs::SetNextAnswer(TAnswer::Yes);
        Click(c.button);
        EXPECT_EQ(Dialogs::TakeShownTexts(), QStringList{c.question});
        EXPECT_EQ(Count(db, c.table), 0);
    }
    // The lists on screen must drop their rows too, not just the tables.
    EXPECT_EQ(form.ExchangeList().RowCount(), 0);
    EXPECT_EQ(form.ArchiveTaskList().RowCount(), 0);
    EXPECT_EQ(form.GroupActionList().RowCount(), 0);
}

TEST_F(MainWindowTest, EscapeOnTheRealQuestionBoxDeletesNothing)
{
    AddExchange(QStringLiteral("Касса"));
    Open();
    // With the hooks off, the click opens a real message box instead of taking a prepared answer.
    Dialogs::ArmTestHooks(false);
    bool boxSeen = false;
    // Queued before the click because the modal box holds Click() until it is closed; the timer
    // then fires inside the box's own event loop. With no box open the cast gives null, boxSeen
    // stays false and the check below fails.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        boxSeen = box != nullptr;
        if (box)
            QTest::keyClick(box, Qt::Key_Escape);
    });
    Click(QStringLiteral("DelRBDBtn"));
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(Count(core_->Database(), QStringLiteral("bases")), 1);
}

TEST_F(MainWindowTest, StoppingAGroupActionAsksAndClearsItsRunEntriesOnlyOnYes)
{
    const int gd = AddGroupAction(QStringLiteral("Утро"));
    TMainForm& form = Open();
    form.Tabs().setCurrentIndex(1);
    TRunLists& lists = core_->RunLists();
    // The same action is listed twice, so Yes has to remove every entry of it: removing only the
    // first would leave one and fail the last check.
    lists.GDRunList = {gd, gd};

    Dialogs::SetNextAnswer(TAnswer::Cancel);
    Click(QStringLiteral("GDStopBtn"));
    EXPECT_EQ(Dialogs::TakeShownTexts(),
              QStringList{QStringLiteral("После нажатия кнопки \"Да\" групповое действие прервется. Прервать?")});
    // Cancel leaves both entries in place.
    EXPECT_EQ(lists.GDRunList.size(), 2);

    Dialogs::SetNextAnswer(TAnswer::Yes);
    Click(QStringLiteral("GDStopBtn"));
    EXPECT_TRUE(lists.GDRunList.isEmpty());
}

// The buttons start real jobs through the core; without a 1C program they
// get no further than their first lines, which is enough to see which job ran.
TEST_F(MainWindowTest, TheActionButtonsStartTheirJobsForTheSelectedRow)
{
    AddExchange(QStringLiteral("Касса"));
    AddArchiveTask(QStringLiteral("Ночная"));
    TMainForm& form = Open();
    const struct {
        QString button;
        int page;
        QString line;
    } cases[] = {
        {QStringLiteral("ReadBtn"), 0, QStringLiteral("[Касса] - Вход в процесс загрузки")},
        {QStringLiteral("WriteBtn"), 0, QStringLiteral("[Касса] - Вход в процесс выгрузки")},
        {QStringLiteral("ArcSelBtn"), 2, QStringLiteral("[Арх][Ночная] - Вход в процесс архивации ИБ.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        // Emptied for each case, so the awaited line can't come from an earlier job.
        form.HistoryPane().Clear();
        form.Tabs().setCurrentIndex(c.page);
        Click(c.button);
        // The job runs on after the click returns, so its first line is polled for rather than
        // checked at once.
        ASSERT_EVENTUALLY_WITHIN(form.HistoryPane().Lines().join(QLatin1Char('\n')).contains(c.line), 15000);
        // Waits for all three run lists to empty, so that no job is still running when the next
        // button is pressed or the core is destroyed.
        ASSERT_EVENTUALLY_WITHIN(core_->RunLists().RecRunList.isEmpty() && core_->RunLists().SendRunList.isEmpty() &&
                                     core_->RunLists().ArcRunList.isEmpty(), 15000);
    }
}
