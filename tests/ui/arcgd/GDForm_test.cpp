/*
 * Drives the group action editor through its widgets and compares what it leaves in the settings
 * database. Each test hands RunGd two callbacks: the first opens the editor for a new or a stored
 * action, the second works the controls, and the stored data is checked once RunGd has returned.
 * StoreAction puts a known action in place beforehand. Item and WithGd build the expected rows,
 * which StoredItems reads back with their ids set to 0 so that whole lists can be compared.
 */
#include "ArcGdFixture.h"

#include "core/storage/GroupActionSave.h"
#include "core/storage/Query.h"
#include "ui/common/Dialogs.h"
#include "ui/groups/TItemDoForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

namespace {

void PressOk(QWidget& form)
{
    ClickOn(Control<QPushButton>(form, "OkBtn"));
}

// Leaves id and gd_id at their defaults: StoreAction fills gd_id when it inserts the item, WithGd
// when a test builds its expected list. A lastDo of 0 stands for a row not yet done.
GroupActionItem Item(int baseId, bool itemType, int type, bool writeIfRead, double lastDo)
{
    GroupActionItem item;
    item.base_id = baseId;
    item.ItemType = itemType;
    item.Type = type;
    item.WriteIfRead = writeIfRead;
    item.LastDo = TMoment(lastDo);
    return item;
}

// The items as stored, without their ids (a save gives new ones).
QList<GroupActionItem> StoredItems(TSettingsDatabase& db, int gdId)
{
    // The loaded order is kept, so comparing with this list checks the order of the rows as well
    // as their fields.
    QList<GroupActionItem> items = LoadGroupActionItems(db, gdId);
    for (GroupActionItem& item : items)
        item.id = 0;
    return items;
}

// Changes a copy, so one list of items can be stored first and then serve as the expected result,
// once the id of its action is known.
GroupActionItem WithGd(GroupActionItem item, int gdId)
{
    item.gd_id = gdId;
    return item;
}

} // namespace

// Gives each test two exchanges and a way to store a filled action, on top of the base fixture.
class GDFormTest : public ArcGdTest {
protected:
    void SetUp() override
    {
        ArcGdTest::SetUp();
        // Listed by name: Бухгалтерия, then Склад.
        stock_ = AddExchange("Склад");
        // Added second but listed first, so a new row that takes books_ shows that the list goes
        // by name, not by order of creation.
        books_ = AddExchange("Бухгалтерия");
    }

    // The values differ from those a new action gets (type 3 against 8, Interval 30 against 10,
    // Period1 120 against 60, Period2 45 against 10), so a field that was reset instead of loaded
    // shows up in a comparison.
    int StoreAction(const QList<GroupActionItem>& items)
    {
        GroupAction g;
        g.name = "Вечер";
        g.Auto = true;
        g.type = 3;
        g.time = TMoment::FromTime(QTime(18, 0));
        g.Interval = 30;
        g.Period1 = 120;
        g.Period2 = 45;
        // 46000.5 and 46001.25, like the LastDo values of the items, are exact as binary doubles,
        // so the equality checks do not hang on rounding.
        g.Start = TMoment(46000.5);
        g.LastDo = TMoment(46001.25);
        // The action goes in first, as its items need the new id in gd_id.
        const int id = InsertGroupAction(Db(), g);
        for (GroupActionItem item : items) {
            item.gd_id = id;
            InsertGroupActionItem(Db(), item);
        }
        return id;
    }

    int stock_ = 0;
    int books_ = 0;
};

// A new action: poll period 60, time-out 10, every 10 minutes at first; its
// new rows take the first exchange, receive then send, never done; Start and
// LastDo are the moment of creation.
TEST_F(GDFormTest, ANewActionStoresTheDefaultsAndItsRows)
{
    // Starts as true, so the check after RunGd passes only if the callback ran and found the
    // button disabled.
    bool runnable = true;
    // A second of slack here and at the upper bound, so a moment stored without its fraction of a
    // second still falls between the two.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const bool saved = RunGd([](TGDForm& f) { return f.NewGroupAction(); },
                             [&](TGDForm& f) {
                                 // isVisibleTo tells whether the field itself is hidden, even if
                                 // the form is not on screen. The preset type 8 shows the
                                 // interval, the type 3 of StoreAction shows the time.
                                 EXPECT_TRUE(Control<QSpinBox>(f, "IntervalSE")->isVisibleTo(&f));
                                 EXPECT_FALSE(Control<QTimeEdit>(f, "TimeTE")->isVisibleTo(&f));
                                 ClickOn(Control<QPushButton>(f, "CondAddBtn"));
                                 ClickOn(Control<QPushButton>(f, "ActAddBtn"));
                                 runnable = f.Conditions()[0]->findChild<QPushButton*>("RunBtn")->isEnabled();
                                 // Makes the action row Type 0 in the expected list below; the
                                 // condition row is left alone and keeps its preset, Type 2.
                                 ClickOn(f.Actions()[0]->findChild<QRadioButton*>("ReadRB"));
                                 PressOk(f);
                             });
    ASSERT_TRUE(saved);
    EXPECT_FALSE(runnable);
    const QList<GroupAction> all = LoadAllGroupActions(Db());
    ASSERT_EQ(all.size(), 1);
    const GroupAction& g = all[0];
    EXPECT_EQ(g.name, "");
    EXPECT_FALSE(g.Auto);
    EXPECT_EQ(g.type, 8);
    EXPECT_EQ(g.Interval, 10);
    // The time field is hidden in this mode, yet its preset is stored as well.
    EXPECT_EQ(g.time.Time(), QTime(14, 19, 8));
    EXPECT_EQ(g.Period1, 60);
    EXPECT_EQ(g.Period2, 10);
    EXPECT_GE(g.Start.ToDateTime(), before);
    EXPECT_LE(g.Start.ToDateTime(), QDateTime::currentDateTime().addSecs(1));
    EXPECT_EQ(g.LastDo, g.Start);
    // ItemType is false for a row added by CondAddBtn and true for one added by ActAddBtn; the
    // conditions come first.
    EXPECT_EQ(StoredItems(Db(), g.id), (QList<GroupActionItem>{WithGd(Item(books_, false, 2, false, 0), g.id),
                                                                WithGd(Item(books_, true, 0, false, 0), g.id)}));
}

// Edited: the removed row's history is gone, the others keep their LastDo
// through a change of exchange or kind, a new row starts not yet done, a kind
// the editor does not know is stored as receive then send.
TEST_F(GDFormTest, AnEditRewritesTheItemsKeepingTheirHistory)
{
    // Three conditions and one action, each with a LastDo of its own, so every row can be followed
    // through the edit. Type 7 is the kind the editor does not know.
    const int id = StoreAction({Item(stock_, false, 1, false, 45000.5), Item(books_, false, 0, false, 45001.5),
                                Item(stock_, false, 7, true, 45002.5), Item(books_, true, 2, true, 45003.5)});
    QStringList kinds;
    const bool saved = RunGd(
        [id](TGDForm& f) { return f.EditGroupAction(id); },
        [&](TGDForm& f) {
            // A failed ASSERT here leaves only the callback, not the test; it keeps the indexes
            // below within the list.
            ASSERT_EQ(f.Conditions().size(), 3);
            for (TItemDoForm* row : f.Conditions()) {
                // Stays empty when no button is checked. Types 1, 0 and 7 thus give "WriteRB",
                // "ReadRB" and "" in kinds.
                QString kind;
                for (const char* name : {"ReadRB", "WriteRB", "ReadWriteRB"})
                    if (row->findChild<QRadioButton*>(name)->isChecked())
                        kind = name;
                kinds << kind;
            }
            EXPECT_TRUE(f.Conditions()[0]->findChild<QPushButton*>("RunBtn")->isEnabled());
            // Has to be set before the click, which raises the question this answers.
            Dialogs::SetNextAnswer(TAnswer::Yes);
            ClickOn(f.Conditions()[1]->findChild<QPushButton*>("DeleteBtn"));
            // The row need not be gone when the click returns, so the test waits before it uses
            // the indexes again.
            ASSERT_EVENTUALLY(f.Conditions().size() == 2);
            auto* base = f.Conditions()[0]->findChild<QComboBox*>("BaseCB");
            base->setFocus();
            // One step up the list, from "Склад" to "Бухгалтерия": the first row changes from
            // stock_ to books_.
            QTest::keyClick(base, Qt::Key_Up);
            ClickOn(f.Actions()[0]->findChild<QRadioButton*>("WriteRB"));
            ClickOn(Control<QPushButton>(f, "ActAddBtn"));
            TypeInto(Control<QLineEdit>(f, "NameEdit"), "Ночь");
            TypeInto(Control<QSpinBox>(f, "Period1SE"), "300");
            TypeInto(Control<QSpinBox>(f, "Period2SE"), "7");
            PressOk(f);
        });
    ASSERT_TRUE(saved);
    EXPECT_EQ(kinds, (QStringList{"WriteRB", "ReadRB", ""}));
    // The question about the removal is the one text shown, so the save itself reported nothing.
    EXPECT_EQ(Dialogs::TakeShownTexts(), QStringList{"При нажатии кнопки \"Да\" будет удалена данная настройка."});
    const GroupAction g = *LoadGroupAction(Db(), id);
    EXPECT_EQ(g.name, "Ночь");
    EXPECT_EQ(g.Period1, 300);
    EXPECT_EQ(g.Period2, 7);
    // Type, Start and LastDo were not touched in the editor and must come back as StoreAction
    // wrote them.
    EXPECT_EQ(g.type, 3);
    EXPECT_EQ(g.Start, TMoment(46000.5));
    EXPECT_EQ(g.LastDo, TMoment(46001.25));
    // Row by row: the first has the new exchange and its old 45000.5, the row with 45001.5 is
    // gone, Type 7 became 2 with WriteIfRead kept, the action went from 2 to 1, and the added row
    // starts at 0.
    EXPECT_EQ(StoredItems(Db(), id),
              (QList<GroupActionItem>{WithGd(Item(books_, false, 1, false, 45000.5), id),
                                      WithGd(Item(stock_, false, 2, true, 45002.5), id),
                                      WithGd(Item(books_, true, 1, true, 45003.5), id),
                                      WithGd(Item(books_, true, 2, false, 0), id)}));
}

// A row whose exchange was deleted says so and is never saved as another
// exchange: Ok is refused until it is chosen or removed.
TEST_F(GDFormTest, ARowOfADeletedExchangeMustBeChosenOrRemoved)
{
    // 9999 belongs to neither exchange of the fixture, so the action row points at an exchange
    // that does not exist.
    const int id = StoreAction({Item(stock_, false, 0, false, 45000.5), Item(9999, true, 1, false, 45001.5)});
    QString shown;
    bool refused = false;
    const bool saved = RunGd([id](TGDForm& f) { return f.EditGroupAction(id); },
                             [&](TGDForm& f) {
                                 auto* base = f.Actions()[0]->findChild<QComboBox*>("BaseCB");
                                 shown = base->currentText();
                                 PressOk(f);
                                 refused = f.isVisible();
                                 base->setFocus();
                                 // Moves from the entry for the deleted exchange to the first real
                                 // one, "Бухгалтерия"; the row is then stored with books_ and its
                                 // old 45001.5.
                                 QTest::keyClick(base, Qt::Key_Down);
                                 PressOk(f);
                             });
    EXPECT_EQ(shown, "ИБ удалена");
    EXPECT_TRUE(refused);
    const QStringList texts = Dialogs::TakeShownTexts();
    // One text for two clicks on Ok: the first is refused with a message that names the group of
    // the bad row, the second saves without a word.
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("Действия")) << texts[0].toStdString();
    ASSERT_TRUE(saved);
    EXPECT_EQ(StoredItems(Db(), id), (QList<GroupActionItem>{WithGd(Item(stock_, false, 0, false, 45000.5), id),
                                                              WithGd(Item(books_, true, 1, false, 45001.5), id)}));
}

// The action and its items go in one transaction: an item the database
// refuses leaves the old action and all its items, and the editor open.
TEST_F(GDFormTest, AFailedSaveChangesNothingAndKeepsTheEditorOpen)
{
    // Its name sorts before "Бухгалтерия", so the row added in the editor takes it and meets the
    // trigger, while the items stored beforehand use the other two exchanges and go in freely.
    const int refusedExchange = AddExchange("Архив");
    {
        TQuery q(Db());
        // In SQLite, ABORT undoes just the failing INSERT and leaves the transaction open, so the
        // old rows come back only if the save rolls back the whole. The id is put in as text
        // because a trigger cannot hold bound parameters.
        q.Exec(QStringLiteral("CREATE TRIGGER refuse_item BEFORE INSERT ON gd_items WHEN NEW.base_id = %1 "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                   .arg(refusedExchange));
    }
    const QList<GroupActionItem> items = {Item(stock_, false, 0, false, 45000.5), Item(books_, true, 1, true, 45001.5)};
    const int id = StoreAction(items);
    // The result is not used; leftOpen_ below tells how the editor was left.
    RunGd([id](TGDForm& f) { return f.EditGroupAction(id); },
          [&](TGDForm& f) {
              TypeInto(Control<QLineEdit>(f, "NameEdit"), "Ночь");
              ClickOn(Control<QPushButton>(f, "CondAddBtn"));  // the first exchange: "Архив"
              PressOk(f);
          });
    EXPECT_TRUE(leftOpen_);
    const QStringList texts = Dialogs::TakeShownTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith("Ошибка! Настройки группового действия не сохранены.")) << texts[0].toStdString();
    EXPECT_EQ(LoadGroupAction(Db(), id)->name, "Вечер");
    EXPECT_EQ(StoredItems(Db(), id),
              (QList<GroupActionItem>{WithGd(items[0], id), WithGd(items[1], id)}));
}

// Esc drops a typed name, a removed row and an added one alike. An id without an action makes
// RunGd return false, and the callback is not run.
TEST_F(GDFormTest, EscChangesNothingAndAMissingActionOpensNothing)
{
    const QList<GroupActionItem> items = {Item(stock_, false, 0, false, 45000.5), Item(books_, true, 1, true, 45001.5)};
    const int id = StoreAction(items);
    const GroupAction before = *LoadGroupAction(Db(), id);
    const bool saved = RunGd([id](TGDForm& f) { return f.EditGroupAction(id); },
                             [](TGDForm& f) {
                                 TypeInto(Control<QLineEdit>(f, "NameEdit"), "Ночь");
                                 Dialogs::SetNextAnswer(TAnswer::Yes);
                                 ClickOn(f.Conditions()[0]->findChild<QPushButton*>("DeleteBtn"));
                                 // The removal must have happened in the editor before Esc, or the
                                 // test would not show that it is dropped.
                                 ASSERT_EVENTUALLY(f.Conditions().size() == 0);
                                 ClickOn(Control<QPushButton>(f, "ActAddBtn"));
                                 QTest::keyClick(&f, Qt::Key_Escape);
                             });
    EXPECT_FALSE(saved);
    EXPECT_FALSE(leftOpen_);
    EXPECT_EQ(*LoadGroupAction(Db(), id), before);
    EXPECT_EQ(StoredItems(Db(), id), (QList<GroupActionItem>{WithGd(items[0], id), WithGd(items[1], id)}));

    bool shown = false;
    // Only one action is stored, so id + 1 names none.
    EXPECT_FALSE(RunGd([id](TGDForm& f) { return f.EditGroupAction(id + 1); }, [&](TGDForm&) { shown = true; }));
    // Lets pending events run, so a form that opened late would still set the flag.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

// The limits of the number fields, the mode rule, Ctrl+Enter and the names
// a screen reader tells.
TEST_F(GDFormTest, TheFieldsKeepTheirLimitsAndFollowTheMode)
{
    const int id = StoreAction({});
    const bool saved = RunGd([id](TGDForm& f) { return f.EditGroupAction(id); },
                             [](TGDForm& f) {
                                 const struct {
                                     const char* name;
                                     int low, high;
                                 } limits[] = {{"IntervalSE", 3, 10000}, {"Period1SE", 10, 99999999}, {"Period2SE", 2, 99999999}};
                                 for (const auto& l : limits) {
                                     auto* spin = Control<QSpinBox>(f, l.name);
                                     EXPECT_EQ(spin->minimum(), l.low) << l.name;
                                     EXPECT_EQ(spin->maximum(), l.high) << l.name;
                                 }
                                 EXPECT_TRUE(Control<QTimeEdit>(f, "TimeTE")->isVisibleTo(&f));
                                 EXPECT_FALSE(Control<QSpinBox>(f, "IntervalSE")->isVisibleTo(&f));
                                 // StoreAction stores Auto as true, so this click turns it off;
                                 // that disables the choice of type and is seen again in the
                                 // stored action.
                                 ClickOn(Control<QCheckBox>(f, "AutoCB"));
                                 EXPECT_FALSE(Control<QComboBox>(f, "TypeCB")->isEnabled());
                                 ClickOn(Control<QPushButton>(f, "CondAddBtn"));
                                 auto* row = f.Conditions()[0];
                                 EXPECT_TRUE(row->findChild<QCheckBox*>("WriteIfReadCB")->isEnabled());
                                 ClickOn(row->findChild<QRadioButton*>("WriteRB"));
                                 // Disabled but not cleared: in the edit test the action row keeps
                                 // WriteIfRead as true after the same click.
                                 EXPECT_FALSE(row->findChild<QCheckBox*>("WriteIfReadCB")->isEnabled());
                                 // Runs after a row was added, so the fields of a row are covered
                                 // too. Names that begin with "qt_" belong to the inner widgets of
                                 // Qt itself.
                                 for (QWidget* w : f.findChildren<QWidget*>())
                                     if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
                                         EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
                                 QTest::keyClick(&f, Qt::Key_Return, Qt::ControlModifier);
                             });
    EXPECT_TRUE(saved);
    EXPECT_FALSE(LoadGroupAction(Db(), id)->Auto);
    // The added row was stored, so Ctrl+Enter does the same work as the Ok button.
    EXPECT_EQ(LoadGroupActionItems(Db(), id).size(), 1);
}
