#include "ExchangeFormFixture.h"

#include "core/storage/Query.h"
#include "ui/common/Dialogs.h"
#include "ui/schedule/ScheduleRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

namespace {

// Builds an entry whose window, days and PrecTime differ from those of a row added with the
// button, so a value replaced by a default on the way through the form shows up. It sets neither
// id nor Base_id; the caller has to set Base_id before inserting.
ScheduleEntry Entry(int day, int type, int interval, int tries, const char* merge = "n")
{
    ScheduleEntry e;
    e.Day = day;
    e.Time = TMoment::FromTime(QTime(9, 30, 0));
    e.Type = type;
    // Follows from the type: 2 gives true, 0 and 1 give false.
    e.WriteIfRead = type == 2;
    e.Interval = interval;
    e.try_count = tries;
    e.TimeBorder = "y";
    e.TimeBorderFrom = TMoment::FromTime(QTime(8, 0, 0));
    e.TimeBorderTo = TMoment::FromTime(QTime(18, 0, 0));
    e.MergeRC = merge;
    e.DaysBorder = "d1d3d5";
    e.PrecTime = "y";
    return e;
}

// Searches the form anew on each call. Call it again after adding or deleting a row, because a
// list taken earlier does not follow the change.
QList<ScheduleRow*> Rows(QWidget& form)
{
    return form.findChildren<ScheduleRow*>();
}

// The stored entries without the ids the database gave them.
QList<ScheduleEntry> Stored(TSettingsDatabase& db, int id)
{
    QList<ScheduleEntry> entries = LoadScheduleEntries(db, id);
    // Entry() sets no id, so the loaded ids have to go before the two kinds of entry can be
    // compared.
    for (ScheduleEntry& e : entries)
        e.id = 0;
    return entries;
}

} // namespace

// The three entries differ in day, type, interval and tries, so rows that swap places or mix up
// their values cannot pass. They are confirmed untouched, and the row added in the same run has to
// come fourth.
TEST_F(ExchangeFormTest, ScheduleEntriesComeBackInTheirOrderWithAddedRowsLast)
{
    const int id = InsertExchange(Db(), FullRecord());
    const QList<ScheduleEntry> entries = {Entry(0, 0, 10, 3), Entry(7, 1, 15, 0), Entry(8, 2, 45, 2, "y")};
    for (const ScheduleEntry& e : entries) {
        ScheduleEntry withBase = e;
        withBase.Base_id = id;
        InsertScheduleEntry(Db(), withBase);
    }
    ASSERT_TRUE(RunEdit(id, [](TExchangeForm& form) {
        // A failed ASSERT leaves just the callback, not the test, and it compiles here because the
        // lambda returns void.
        ASSERT_EQ(Rows(form).size(), 3);
        Control<QPushButton>(form, "AddTimeBtn")->click();
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    QList<ScheduleEntry> expected;
    for (ScheduleEntry e : entries) {
        // Loaded entries carry the id of their exchange, so the expected ones need it too.
        e.Base_id = id;
        expected << e;
    }
    const QList<ScheduleEntry> stored = Stored(Db(), id);
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(stored.mid(0, 3), expected);
    // A row added with "Добавить": every 10 minutes, receive then send, the whole day.
    const ScheduleEntry added = stored[3];
    // Day 8 is a mode that repeats by interval; the row then shows IntervalSB instead of TimeDTP.
    EXPECT_EQ(added.Day, 8);
    EXPECT_EQ(added.Type, 2);
    EXPECT_EQ(added.Interval, 10);
    EXPECT_EQ(added.try_count, 0);
    EXPECT_EQ(added.TimeBorder, "n");
    EXPECT_EQ(added.TimeBorderFrom.Time(), QTime(0, 0, 0));
    EXPECT_EQ(added.TimeBorderTo.Time(), QTime(23, 59, 59));
    EXPECT_EQ(added.DaysBorder, "d1d2d3d4d5d6d7");
    EXPECT_EQ(added.PrecTime, "n");
    EXPECT_EQ(added.MergeRC, "n");
    // False although the type is 2: the default does not follow the rule that Entry() uses.
    EXPECT_FALSE(added.WriteIfRead);
}

// Day as the rows show and store it: a mode the list lacks is kept as stored.
TEST_F(ExchangeFormTest, AStoredModeOutsideTheListIsKept)
{
    const int id = InsertExchange(Db(), FullRecord());
    // 12 and -1 have no item in the mode list, while 5 goes through the same save as an ordinary
    // value.
    for (int day : {12, -1, 5}) {
        ScheduleEntry e = Entry(day, 1, 10, 0);
        e.Base_id = id;
        InsertScheduleEntry(Db(), e);
    }
    ASSERT_TRUE(RunEdit(id, [](TExchangeForm& form) {
        const QList<ScheduleRow*> rows = Rows(form);
        ASSERT_EQ(rows.size(), 3);
        // A combo box index of -1 means that no item is current.
        EXPECT_EQ(Control<QComboBox>(*rows[0], "DayCB")->currentIndex(), -1);
        // Shown as a weekday entry: the time, not the interval.
        EXPECT_FALSE(Control<QWidget>(*rows[0], "TimeDTP")->isHidden());
        EXPECT_TRUE(Control<QWidget>(*rows[0], "IntervalSB")->isHidden());
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    QList<int> days;
    for (const ScheduleEntry& e : Stored(Db(), id))
        days << e.Day;
    // Storing the combo box index in place of the kept day would turn 12 into -1.
    EXPECT_EQ(days, (QList<int>{12, -1, 5}));
}

TEST_F(ExchangeFormTest, ARowIsDeletedOnlyOnYesAndOnlyWhenTheDialogIsConfirmed)
{
    const int id = InsertExchange(Db(), FullRecord());
    for (int interval : {10, 20, 30}) {
        ScheduleEntry e = Entry(8, 2, interval, 0);
        e.Base_id = id;
        InsertScheduleEntry(Db(), e);
    }
    // Deleting and then cancelling leaves every entry in place.
    EXPECT_FALSE(RunEdit(id, [](TExchangeForm& form) {
        Dialogs::SetNextAnswer(TAnswer::Yes);
        Control<QPushButton>(*Rows(form)[0], "DelTimeBtn")->click();
        ASSERT_EVENTUALLY(Rows(form).size() == 2);
        Control<QPushButton>(form, "AddTimeBtn")->click();
        QTest::keyClick(&form, Qt::Key_Escape);
    }));
    EXPECT_EQ(Stored(Db(), id).size(), 3);

    Dialogs::TakeShownTexts();
    ASSERT_TRUE(RunEdit(id, [](TExchangeForm& form) {
        const QList<ScheduleRow*> rows = Rows(form);
        Dialogs::SetNextAnswer(TAnswer::No);
        Control<QPushButton>(*rows[0], "DelTimeBtn")->click();
        Dialogs::SetNextAnswer(TAnswer::Cancel);
        Control<QPushButton>(*rows[0], "DelTimeBtn")->click();
        Dialogs::SetNextAnswer(TAnswer::Yes);
        Control<QPushButton>(*rows[1], "DelTimeBtn")->click();
        ASSERT_EVENTUALLY(Rows(form).size() == 2);
        EXPECT_EQ(Dialogs::TakeShownTexts(),
                  QStringList(3, "При нажатии кнопки \"Да\" будет удалена данная настройка."));
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    QList<int> intervals;
    for (const ScheduleEntry& e : Stored(Db(), id))
        intervals << e.Interval;
    EXPECT_EQ(intervals, (QList<int>{10, 30}));
}

// The record and the schedule are one transaction: an entry the database
// refuses leaves the record, the entries and the dialog as they were.
TEST_F(ExchangeFormTest, AFailedSaveChangesNothingAndKeepsTheDialogOpen)
{
    const int id = InsertExchange(Db(), FullRecord());
    ScheduleEntry stored = Entry(3, 0, 10, 0);
    stored.Base_id = id;
    InsertScheduleEntry(Db(), stored);
    const ExchangeSettings before = *LoadExchange(Db(), id);
    // Loaded with the ids, unlike Stored(), so entries that were deleted and inserted again under
    // new ids would not match.
    const QList<ScheduleEntry> entriesBefore = LoadScheduleEntries(Db(), id);
    // Refuses just the entry with interval 777. In SQLite, RAISE(ABORT) undoes the failing
    // statement but leaves the transaction open, so earlier changes to the record vanish only if
    // the save rolls them back.
    TQuery(Db()).Exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_times WHEN NEW.Interval = 777 "
                      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    bool openAfterOk = false;
    QStringList shown;
    EXPECT_FALSE(RunEdit(id, [&](TExchangeForm& form) {
        // Gives the record a change to lose: if it were committed apart from the schedule, this
        // name would be found afterwards.
        TypeInto(Control<QWidget>(form, "NameEdit"), "Другое имя");
        Control<QPushButton>(form, "AddTimeBtn")->click();
        // The added row is the last one, so the stored entry keeps its interval of 10.
        Control<QSpinBox>(*Rows(form).last(), "IntervalSB")->setValue(777);
        Control<QPushButton>(form, "OkBtn")->click();
        // An accepted dialog is hidden at once, so visibility right after the click tells whether
        // OK closed it.
        openAfterOk = form.isVisible();
        shown = Dialogs::TakeShownTexts();
        // The refused save leaves the dialog running; without this the callback would end with the
        // form still open.
        form.done(QDialog::Rejected);
    }));
    EXPECT_TRUE(openAfterOk);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Ошибка! Настройки обмена не сохранены.")) << shown[0].toStdString();
    EXPECT_SAME_RECORD(*LoadExchange(Db(), id), before);
    EXPECT_EQ(LoadScheduleEntries(Db(), id), entriesBefore);

    // A new exchange whose entry is refused is not stored at all.
    EXPECT_FALSE(RunNew([](TExchangeForm& form) {
        Control<QCheckBox>(form, "AutoCB")->click();
        Control<QPushButton>(form, "AddTimeBtn")->click();
        Control<QSpinBox>(*Rows(form).last(), "IntervalSB")->setValue(777);
        Control<QPushButton>(form, "OkBtn")->click();
        EXPECT_TRUE(form.isVisible());
        form.done(QDialog::Rejected);
    }));
    // The one exchange left is the record inserted at the start of the test.
    EXPECT_EQ(LoadAllExchanges(Db()).size(), 1);
}

// Takes one row of a new exchange through a change of mode and then of action, checking after each
// which controls are hidden or disabled. The form is rejected at the end, so the result of RunNew
// is not needed.
TEST_F(ExchangeFormTest, TheRowRulesFollowModeAndAction)
{
    RunNew([](TExchangeForm& form) {
        Control<QCheckBox>(form, "AutoCB")->click();
        Control<QPushButton>(form, "AddTimeBtn")->click();
        ScheduleRow& row = *Rows(form).value(0);
        EXPECT_FALSE(Control<QWidget>(row, "ExecBtn")->isEnabled());   // the exchange is not stored yet
        // isHidden() reports whether the widget itself was hidden, whatever the state of its
        // parents.
        EXPECT_TRUE(Control<QWidget>(row, "TimeDTP")->isHidden());
        EXPECT_FALSE(Control<QWidget>(row, "IntervalSB")->isHidden());
        EXPECT_FALSE(Control<QWidget>(row, "TimeBorderBtn")->isHidden());
        // Index 7 is a mode with a fixed time: the time replaces the interval, and the window
        // button goes away with it.
        Control<QComboBox>(row, "DayCB")->setCurrentIndex(7);
        EXPECT_FALSE(Control<QWidget>(row, "TimeDTP")->isHidden());
        EXPECT_TRUE(Control<QWidget>(row, "IntervalSB")->isHidden());
        EXPECT_TRUE(Control<QWidget>(row, "TimeBorderBtn")->isHidden());
        Control<QCheckBox>(row, "WriteIfReadCB")->click();
        Control<QRadioButton>(row, "DSendCB")->click();
        EXPECT_FALSE(Control<QWidget>(row, "WriteIfReadCB")->isEnabled());
        EXPECT_FALSE(Control<QWidget>(row, "MergeRSCH")->isEnabled());
        // Disabling the box does not clear it: the tick set before switching to send is still in
        // the entry.
        EXPECT_TRUE(row.Entry().WriteIfRead);
        EXPECT_EQ(row.Entry().Type, 1);
        Control<QRadioButton>(row, "DAutoCB")->click();
        EXPECT_TRUE(Control<QWidget>(row, "MergeRSCH")->isEnabled());
        form.done(QDialog::Rejected);
    });
}

// The window dialog edits the row's window; cancelling it changes nothing.
TEST_F(ExchangeFormTest, TheTimeWindowIsEditedInItsOwnDialog)
{
    const int id = InsertExchange(Db(), FullRecord());
    // Day 8 is an interval mode, in which the row offers TimeBorderBtn.
    ScheduleEntry e = Entry(8, 2, 10, 0);
    e.Base_id = id;
    InsertScheduleEntry(Db(), e);
    ASSERT_TRUE(RunEdit(id, [](TExchangeForm& form) {
        ScheduleRow& row = *Rows(form).value(0);
        auto* button = Control<QPushButton>(row, "TimeBorderBtn");
        // Cancelled after unticking everything: the row keeps its window.
        InNextModal([](QWidget& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Границы времени");
            // D1 is ticked, from "d1d3d5", so this click unticks it; had the dialog been accepted,
            // the row would hold "d3d5".
            Control<QCheckBox>(dialog, "D1CB")->click();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        // The handler is registered before this click because the modal dialog opens during it,
        // and the row is read straight afterwards.
        button->click();
        EXPECT_EQ(row.Entry().DaysBorder, "d1d3d5");
        InNextModal([](QWidget& dialog) {
            // These are the three days ticked by Entry(), so the stored list of days ends up
            // empty.
            for (const char* day : {"D1CB", "D3CB", "D5CB"})
                Control<QCheckBox>(dialog, day)->click();
            Control<QCheckBox>(dialog, "PrecTimeCB")->click();
            Control<QTimeEdit>(dialog, "FromDTP")->setTime(QTime(7, 15, 0));
            // Comes after the day boxes because it disables DaysGB, and click() does nothing on a
            // disabled button.
            Control<QCheckBox>(dialog, "TimeBorderCB")->click();
            EXPECT_FALSE(Control<QWidget>(dialog, "DaysGB")->isEnabled());
            // Ctrl+Return confirms the window dialog from the control that has the key press.
            QTest::keyClick(Control<QWidget>(dialog, "TimeBorderCB"), Qt::Key_Return, Qt::ControlModifier);
        });
        button->click();
        Control<QPushButton>(form, "OkBtn")->click();
    }));
    const ScheduleEntry stored = LoadScheduleEntries(Db(), id).value(0);
    EXPECT_EQ(stored.DaysBorder, "");
    EXPECT_EQ(stored.TimeBorder, "n");
    EXPECT_EQ(stored.PrecTime, "n");
    // Switching the window off keeps its limits: the edited start is stored, and the untouched end
    // stays at 18:00.
    EXPECT_EQ(stored.TimeBorderFrom.Time(), QTime(7, 15, 0));
    EXPECT_EQ(stored.TimeBorderTo.Time(), QTime(18, 0, 0));
}
