/*
 * Checks how the dialogs answer the keyboard, the wheel and their links, rather than what they
 * store. Input goes in as real key and wheel events, while the links are triggered by emitting
 * their signal. The drives leave their findings in locals that start with a failing value, so a
 * drive that does not run is noticed in those tests. Dialogs not confirmed by a test are cancelled
 * by RunModal.
 */
#include "ArcGdFixture.h"

#include "core/storage/ProgramSettings.h"
#include "ui/dialogs/TDescConfForm.h"
#include "ui/groups/TItemDoForm.h"
#include "ui/help/THelpForm.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// Sends both Enter keys, the main one and the keypad's, because Qt reports them as different key
// codes. Events are processed afterwards so that a close or a queued click shows before the caller
// looks.
void PressEnter(QWidget* widget)
{
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return);
    QTest::keyClick(widget, Qt::Key_Enter, Qt::KeypadModifier);
    QCoreApplication::processEvents();
}

// Three notches of the wheel over the control, as the mouse would turn them.
void TurnWheel(QWidget* control)
{
    // The position is given twice, in the control's own coordinates and on the screen, as a wheel
    // event needs both.
    const QPointF at = QPointF(control->rect().center());
    // One notch is 120 units, so three give 360; the minus sign turns the wheel towards the user,
    // which scrolls down.
    QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, -3 * 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Delivered at once. If the control ignores the event, Qt passes it on to the parent widgets,
    // and this is how the surrounding list gets to scroll.
    QCoreApplication::sendEvent(control, &wheel);
}

} // namespace

// Plain Enter, from a field, a button or the "Помощь" link, neither saves
// the archive task nor presses "Добавить"; Ctrl+Enter saves.
TEST_F(ArcGdTest, PlainEnterConfirmsNoDialog)
{
    int rowsAfterEnter = -1;
    const bool gdSaved = RunGd([](TGDForm& f) { return f.NewGroupAction(); },
                               [&](TGDForm& f) {
                                   TypeInto(Control<QWidget>(f, "NameEdit"), QStringLiteral("Вечер"));
                                   // The buttons matter most here: a focused "Добавить" that took
                                   // Enter as a click would add a row, and "OkBtn" would save and
                                   // close the dialog.
                                   for (const char* name : {"NameEdit", "CondAddBtn", "ActAddBtn", "OkBtn", "HelpLabel"})
                                       PressEnter(Control<QWidget>(f, name));
                                   EXPECT_TRUE(f.isVisible());
                                   // Counts conditions and actions together, so one number covers
                                   // both add buttons.
                                   rowsAfterEnter = int(f.Conditions().size() + f.Actions().size());
                                   QTest::keyClick(&f, Qt::Key_Return, Qt::ControlModifier);
                               });
    EXPECT_TRUE(gdSaved);
    EXPECT_EQ(rowsAfterEnter, 0);
    EXPECT_EQ(LoadAllGroupActions(Db()).size(), 1);

    bool openAfterEnter = false;
    const bool arcSaved = RunArc([](TArcItemForm& f) { return f.NewArchiveTask(); },
                                 [&](TArcItemForm& f) {
                                     TypeInto(Control<QWidget>(f, "NameEdit"), QStringLiteral("Ночь"));
                                     TypeInto(Control<QWidget>(f, "ArcPathEdit"), QStringLiteral("/srv/архив"));
                                     for (const char* name : {"NameEdit", "ArcPathEdit", "OkBtn", "HelpLabel"})
                                         PressEnter(Control<QWidget>(f, name));
                                     // Both are needed: a dialog may stay open after storing a
                                     // task, or close without storing one.
                                     openAfterEnter = f.isVisible() && ListArchiveTasks(Db()).isEmpty();
                                     // The keypad's Enter with Ctrl confirms as well.
                                     QTest::keyClick(&f, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
                                 });
    EXPECT_TRUE(openAfterEnter);
    EXPECT_TRUE(arcSaved);
    EXPECT_EQ(ListArchiveTasks(Db()).size(), 1);
}

// The wheel over an unfocused row's list or spin box scrolls the row list
// and changes nothing; over the focused control it changes it.
TEST_F(ArcGdTest, TheWheelChangesOnlyAFocusedControl)
{
    // Two exchanges give the row's list more than one entry, so a wheel turn could change the
    // choice.
    AddExchange("Склад");
    AddExchange("Бухгалтерия");
    RunGd([](TGDForm& f) { return f.NewGroupAction(); },
          [&](TGDForm& f) {
              // Twelve rows are meant to be taller than the list, since without a scroll range the
              // check on scrolling could not succeed.
              for (int i = 0; i < 12; ++i)
                  ClickOn(Control<QPushButton>(f, "CondAddBtn"));
              auto* list = Control<QScrollArea>(f, "CondList");
              // The range is set when the layout has run, so it is waited for and not read
              // straight away.
              ASSERT_EVENTUALLY(list->verticalScrollBar()->maximum() > 0);
              list->verticalScrollBar()->setValue(0);
              QComboBox* base = f.Conditions()[0]->findChild<QComboBox*>("BaseCB");
              const int chosen = base->currentIndex();
              // Moves the focus off the rows, as adding a row may have placed it in one of them.
              Control<QWidget>(f, "NameEdit")->setFocus();
              TurnWheel(base);
              EXPECT_EQ(base->currentIndex(), chosen);
              EXPECT_GT(list->verticalScrollBar()->value(), 0);

              auto* interval = Control<QSpinBox>(f, "IntervalSE");
              // Enables the interval. A disabled spin box would ignore the wheel anyway, and the
              // check without focus would prove nothing.
              ClickOn(Control<QWidget>(f, "AutoCB"));
              Control<QWidget>(f, "NameEdit")->setFocus();
              ASSERT_TRUE(interval->isEnabled());
              const int before = interval->value();
              TurnWheel(interval);
              EXPECT_EQ(interval->value(), before);
              interval->setFocus();
              TurnWheel(interval);
              EXPECT_NE(interval->value(), before);
              // StrongFocus takes focus by Tab and click but not by the wheel. With WheelFocus, a
              // real wheel turn would focus the control first and then change it.
              EXPECT_EQ(interval->focusPolicy(), Qt::StrongFocus);
          });
}

// "Помощь" of an open dialog shows the help window in front, beside the
// dialog on the screen, and it works while the dialog waits: its buttons
// answer the mouse.
TEST_F(ArcGdTest, HelpWorksWhileADialogIsOpen)
{
    THelpForm help(*session_);
    // Puts a first page in the history, so that "Назад" has somewhere to lead after the dialog
    // opens its own page. The window is hidden again, so it has to be the link that shows it.
    help.ShowHelpPage(QStringLiteral("index.html"));
    help.hide();
    RunArc([](TArcItemForm& f) { return f.NewArchiveTask(); },
           [&](TArcItemForm& f) {
               // An application-modal dialog would block the help window along with the rest.
               EXPECT_EQ(f.windowModality(), Qt::WindowModal);
               auto* link = Control<QLabel>(f, "HelpLabel");
               Q_EMIT link->linkActivated(QStringLiteral("help"));
               ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
               EXPECT_TRUE(help.isVisible());
               EXPECT_TRUE(help.Browser().source().toString().endsWith(QStringLiteral("arc.html")));
               // The help window must lie wholly within the usable screen area and must have been
               // placed on purpose, not left in the corner at 0,0.
               const QRect screen = f.screen()->availableGeometry();
               EXPECT_TRUE(screen.contains(help.geometry())) << help.geometry().x() << "," << help.geometry().y();
               EXPECT_NE(help.geometry().topLeft(), QPoint(0, 0));
               // Not blocked by the dialog: "Назад" leads back to the page before.
               QTest::mouseClick(help.findChild<QPushButton*>("BackBtn"), Qt::LeftButton);
               // Waits for the page, as the click may take effect after some further events.
               ASSERT_EVENTUALLY(help.Browser().source().toString().endsWith(QStringLiteral("index.html")));
               EXPECT_TRUE(f.isVisible());
           });
}

// The hint of the user-freeing switches points at "(?)": the link is there
// and shows the configuration snippet.
TEST_F(ArcGdTest, TheUsersHintPointsAtTheSnippetLink)
{
    RunArc([](TArcItemForm& f) { return f.NewArchiveTask(); },
           [&](TArcItemForm& f) {
               EXPECT_TRUE(Control<QWidget>(f, "AutoCloseOtherCB")->toolTip().contains(QStringLiteral("(?)")));
               auto* link = Control<QLabel>(f, "DescConfL");
               ASSERT_NE(link, nullptr);
               // Asks whether the link would show along with the form, so a label hidden on its
               // own account is caught.
               EXPECT_TRUE(link->isVisibleTo(&f));
               bool shown = false;
               // Queued before the link is triggered, because the snippet opens in a modal loop
               // and the emit returns after it closes. The timer fires inside that loop, reads the
               // text and rejects the dialog; without the reject the test would hang there.
               QTimer::singleShot(0, [&shown] {
                   auto* snippet = qobject_cast<TDescConfForm*>(QApplication::activeModalWidget());
                   shown = snippet && snippet->TextBox().toPlainText().contains(QStringLiteral("QuorvandelStop"));
                   if (snippet)
                       snippet->reject();
               });
               Q_EMIT link->linkActivated(QStringLiteral("#"));
               EXPECT_TRUE(shown);
           });
}
