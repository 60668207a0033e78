/*
 * Checks the archive-task dialog end to end: a row is inserted in the settings database, the
 * dialog is opened on it through RunArc, its controls are worked by object name, and the row is
 * loaded again and compared. FullTask supplies the starting row and, with small changes, the
 * expected one. Refusals are seen through three signs together: leftOpen_ or the form's
 * visibility, the texts taken from the message-box hooks, and the unchanged database. Those texts
 * are removed when taken, so a test that provokes several boxes has to take them after each one.
 */
#include "ArcGdFixture.h"

#include "core/storage/ArchiveTaskSave.h"
#include "core/storage/OptionList.h"
#include "ui/common/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

namespace {

// Takes a plain QWidget, so it can be called inside a drive callback or be passed to RunArc as the
// whole drive.
void PressOk(QWidget& form)
{
    ClickOn(Control<QPushButton>(form, "OkBtn"));
}

// Gives null when the combo box is absent or not editable; TypeInto then fails the test on its
// null check.
QLineEdit* ComboEdit(QWidget& form, const char* name)
{
    auto* combo = Control<QComboBox>(form, name);
    return combo ? combo->lineEdit() : nullptr;
}

// The key acts on the current value, so the result depends on the stored one: Down on a list moves
// to the next entry, and Up on a time edit raises the section the cursor is in.
void KeyOn(QWidget* field, Qt::Key key)
{
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClick(field, key);
}

// Replaces one "key=value" line of an option list. The line breaks on both sides make the match
// exact: "BeforeEvent=1" is not found inside a longer key or a longer value. An entry without a
// break on either side, such as the last one in a list that ends without a break, is not matched,
// and the list then comes back unchanged.
QString WithOption(QString list, const QString& key, const QString& from, const QString& to)
{
    return list.replace("\r\n" + key + "=" + from + "\r\n", "\r\n" + key + "=" + to + "\r\n");
}

// One round trip: edit works the dialog, and expect makes the same change to the task the row is
// compared with. The two must agree, and a side effect on another column shows up as a difference.
struct TColumnCase {
    const char* name;
    std::function<void(TArcItemForm&)> edit;
    std::function<void(ArchiveTask&)> expect;
};

} // namespace

// Every column the dialog edits reaches the database through its control;
// the others stay, TryUsed is 0 after every save, LastArc is kept on an edit.
TEST_F(ArcGdTest, EveryColumnRoundTripsThroughItsControl)
{
    // The values are chosen against FullTask: each edit has to move away from what is stored
    // there, or the case would pass without the control doing anything. Proxy type 3 becomes 4
    // with one Down, and 22:30 becomes 23:30 with one Up. The first case edits nothing and shows
    // that opening and saving alone loses no column.
    const QList<TColumnCase> cases = {
        {"unchanged", [](TArcItemForm&) {}, [](ArchiveTask&) {}},
        {"Name", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "NameEdit"), "Бухгалтерия"); },
         [](ArchiveTask& t) { t.Name = "Бухгалтерия"; }},
        {"OneSPath typed with a trailing slash",
         [](TArcItemForm& f) { TypeInto(ComboEdit(f, "OneSPathCB"), "/srv/1c/Склад/"); },
         [](ArchiveTask& t) { t.OneSPath = "/srv/1c/Склад/"; }},
        {"ArcLogin", [](TArcItemForm& f) { TypeInto(ComboEdit(f, "ArcLoginCB"), "Кладовщик"); },
         [](ArchiveTask& t) { t.ArcLogin = "Кладовщик"; }},
        {"ArcPsw", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "ArcPswEdit"), "new"); },
         [](ArchiveTask& t) { t.ArcPsw = "new"; }},
        {"StoreType and ArcPath",
         [this](TArcItemForm& f) {
             // The stored task keeps its dumps on FTP, where the folder field is disabled;
             // TypeInto would refuse it before this switch.
             ClickOn(Control<QRadioButton>(f, "LocalRB"));
             TypeInto(Control<QLineEdit>(f, "ArcPathEdit"), Path("dumps"));
         },
         [this](ArchiveTask& t) {
             t.StoreType = "l";
             t.ArcPath = Path("dumps");
         }},
        {"FTPHost", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPHostEdit"), "127.0.0.1"); },
         [](ArchiveTask& t) { t.FTPHost = "127.0.0.1"; }},
        {"FTPPort", [](TArcItemForm& f) { TypeInto(Control<QSpinBox>(f, "FTPPortSE"), "21"); },
         [](ArchiveTask& t) { t.FTPPort = 21; }},
        {"FTPLogin", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPLoginEdit"), "u"); },
         [](ArchiveTask& t) { t.FTPLogin = "u"; }},
        {"FTPPsw", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPPswEdit"), "p"); },
         [](ArchiveTask& t) { t.FTPPsw = "p"; }},
        {"FTPMode", [](TArcItemForm& f) { ClickOn(Control<QCheckBox>(f, "FTPModeCB")); },
         [](ArchiveTask& t) { t.FTPMode = "a"; }},
        {"FTPTLS", [](TArcItemForm& f) { ClickOn(Control<QCheckBox>(f, "FTPTLSCB")); },
         [](ArchiveTask& t) { t.FTPTLS = "n"; }},
        {"FTPFile", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPFileEdit"), "/x/"); },
         [](ArchiveTask& t) { t.FTPFile = "/x/"; }},
        {"FTPProxyType", [](TArcItemForm& f) { KeyOn(Control<QComboBox>(f, "FTPProxyTypeCB"), Qt::Key_Down); },
         [](ArchiveTask& t) { t.FTPProxyType = 4; }},
        {"FTPProxyHost", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPProxyHostEdit"), "px"); },
         [](ArchiveTask& t) { t.FTPProxyHost = "px"; }},
        {"FTPProxyPort", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPProxyPortEdit"), "8080"); },
         [](ArchiveTask& t) { t.FTPProxyPort = 8080; }},
        {"FTPProxyLogin", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPProxyLoginEdit"), "pl"); },
         [](ArchiveTask& t) { t.FTPProxyLogin = "pl"; }},
        {"FTPProxyPsw", [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "FTPProxyPswEdit"), "pp"); },
         [](ArchiveTask& t) { t.FTPProxyPsw = "pp"; }},
        {"Event: a switch", [](TArcItemForm& f) { ClickOn(Control<QCheckBox>(f, "BeforeEventCB")); },
         [](ArchiveTask& t) { t.Event = WithOption(t.Event, "BeforeEvent", "1", "0"); }},
        {"Event: a command",
         [](TArcItemForm& f) { TypeInto(Control<QLineEdit>(f, "AfterEventFailEdit"), "/bin/true"); },
         [](ArchiveTask& t) { t.Event = WithOption(t.Event, "AfterEventFailEdit", "/usr/bin/fail x", "/bin/true"); }},
        {"Event: a wait", [](TArcItemForm& f) { ClickOn(Control<QCheckBox>(f, "AfterEventSucWaitCB")); },
         [](ArchiveTask& t) { t.Event = WithOption(t.Event, "AfterEventSucWait", "0", "1"); }},
        {"ArcAuto", [](TArcItemForm& f) { ClickOn(Control<QCheckBox>(f, "ArcAutoCB")); },
         [](ArchiveTask& t) { t.ArcAuto = "m"; }},
        {"AutoType and AutoDay",
         [](TArcItemForm& f) {
             // The stored task runs monthly, which disables the day list, so the daily switch
             // comes first. One Up then takes the day from 2 to 1.
             ClickOn(Control<QRadioButton>(f, "DayRB"));
             KeyOn(Control<QComboBox>(f, "AutoDayCB"), Qt::Key_Up);
         },
         [](ArchiveTask& t) {
             t.AutoType = "d";
             t.AutoDay = 1;
         }},
        {"AutoMonthTime", [](TArcItemForm& f) { KeyOn(Control<QTimeEdit>(f, "AutoMonthTimeTE"), Qt::Key_Up); },
         [](ArchiveTask& t) { t.AutoMonthTime = TMoment::FromTime(QTime(23, 30, 0)); }},
        {"AutoMonthDay", [](TArcItemForm& f) { TypeInto(Control<QSpinBox>(f, "AutoMonthDaySE"), "28"); },
         [](ArchiveTask& t) { t.AutoMonthDay = 28; }},
        {"TryCount", [](TArcItemForm& f) { TypeInto(Control<QSpinBox>(f, "TryCountSE"), "0"); },
         [](ArchiveTask& t) { t.TryCount = 0; }},
        {"AutoClosePause", [](TArcItemForm& f) { TypeInto(Control<QSpinBox>(f, "AutoClosePauseSE"), "300"); },
         [](ArchiveTask& t) { t.AutoClosePause = 300; }},
        {"HardFreeUsers", [](TArcItemForm& f) { ClickOn(Control<QCheckBox>(f, "HardFreeUsersCB")); },
         [](ArchiveTask& t) { t.HardFreeUsers = false; }},
        {"AutoCloseOther", [](TArcItemForm& f) { ClickOn(Control<QCheckBox>(f, "AutoCloseOtherCB")); },
         [](ArchiveTask& t) { t.AutoCloseOther = false; }},
    };
    for (const TColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a row of its own, so the edits do not add up from one case to the next.
        const int id = InsertArchiveTask(Db(), FullTask());
        const bool saved = RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id); },
                                  [&c](TArcItemForm& f) {
                                      c.edit(f);
                                      PressOk(f);
                                  });
        EXPECT_TRUE(saved);
        // A save that goes through shows no message box. Taking the texts also empties the store
        // for the next case.
        EXPECT_TRUE(Dialogs::TakeShownTexts().isEmpty());
        ArchiveTask expected = FullTask();
        expected.id = id;
        // FullTask holds 3 here, and a save sets it to 0 even when nothing was edited. It is set
        // before expect runs, so a case could still override it.
        expected.TryUsed = 0;
        c.expect(expected);
        // Compares the whole task and not just the edited column, so a control wired to the wrong
        // column is caught twice: once for the value missing and once for the value out of place.
        EXPECT_SAME_TASK(*LoadArchiveTask(Db(), id), expected);
        DeleteArchiveTask(Db(), id);
    }
}

// A new task starts from the defaults and the first registered infobase;
// it is stored with LastArc 0.
TEST_F(ArcGdTest, ANewTaskStoresTheDefaults)
{
    // Registered second, the other folder is still the one expected below, so the choice does not
    // follow the order of registration.
    RegisterInfobase(Path("ib/Склад"));
    RegisterInfobase(Path("ib/Бухгалтерия"));
    // Starts as true so that the check below fails if the drive does not run.
    bool runEnabled = true;
    const bool saved = RunArc([](TArcItemForm& f) { return f.NewArchiveTask(); },
                              [&](TArcItemForm& f) {
                                  runEnabled = Control<QSpinBox>(f, "TryCountSE")->isEnabled();
                                  // The folder is the one value without a usable default: an empty
                                  // one is refused.
                                  TypeInto(Control<QLineEdit>(f, "ArcPathEdit"), Path("dumps"));
                                  // Sent to the form itself, so the shortcut is tested without the
                                  // help of a focused button.
                                  QTest::keyClick(&f, Qt::Key_Return, Qt::ControlModifier);
                              });
    ASSERT_TRUE(saved);
    EXPECT_FALSE(runEnabled);
    const QList<ArchiveTask> tasks = LoadAllArchiveTasks(Db());
    ASSERT_EQ(tasks.size(), 1);
    ArchiveTask expected;
    // The database assigns the id, so it is copied from the stored row and does not take part in
    // the comparison.
    expected.id = tasks[0].id;
    expected.Name = "Новая архивация";
    expected.OneSPath = Path("ib/Бухгалтерия");
    expected.StoreType = "l";
    expected.ArcPath = Path("dumps");
    expected.FTPPort = 21;
    expected.FTPMode = "a";
    expected.FTPProxyPort = 8080;
    expected.ArcAuto = "m";
    expected.AutoType = "d";
    expected.AutoDay = 7;
    expected.AutoMonthDay = 1;
    expected.TryCount = 1;
    expected.AutoClosePause = 120;
    expected.FTPTLS = "n";
    // Spelled out in full to fix the stored form: a line break before each entry, none after the
    // last, and the entries in this order.
    expected.Event = "\r\nBeforeEvent=0\r\nBeforeEventEdit=\r\nBeforeEventWait=0\r\nAfterEvent=0\r\nAfterEventEdit="
                     "\r\nAfterEventWait=0\r\nAfterEventSuc=0\r\nAfterEventSucEdit=\r\nAfterEventSucWait=0"
                     "\r\nAfterEventFail=0\r\nAfterEventFailEdit=\r\nAfterEventFailWait=0";
    EXPECT_SAME_TASK(tasks[0], expected);
}

// A stored path that is not registered on this machine is the infobase the
// task archives: it stays as it was, the registered ones are only offered.
TEST_F(ArcGdTest, AStoredPathThatIsNotRegisteredIsKept)
{
    // With one other infobase on offer, a dialog that replaced the unknown path by a registered
    // one would be noticed.
    RegisterInfobase(Path("other"));
    const int id = InsertArchiveTask(Db(), FullTask());
    QString shown;
    QStringList offered;
    RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id); },
           [&](TArcItemForm& f) {
               auto* combo = Control<QComboBox>(f, "OneSPathCB");
               shown = combo->currentText();
               // Collects the entries of the list apart from the edit text, because the stored
               // path should appear in the text but not among the entries.
               for (int i = 0; i < combo->count(); ++i)
                   offered << combo->itemText(i);
               PressOk(f);
           });
    EXPECT_EQ(shown, Path("ib"));
    EXPECT_EQ(offered, QStringList{Path("other")});
    EXPECT_EQ(LoadArchiveTask(Db(), id)->OneSPath, Path("ib"));
}

// An empty or root folder would put the dumps, passwords and all, where
// nobody meant them: Ok is refused and nothing is stored.
TEST_F(ArcGdTest, AnEmptyOrRootDumpFolderIsRefused)
{
    // Blanks count as empty, and "//" and "/./" are other spellings of the root, so a plain
    // comparison with "/" would not be enough to pass.
    for (const QString& folder : {QString(), QString("   "), QString("/"), QString("//"), QString("/./")}) {
        SCOPED_TRACE(folder.toStdString());
        RunArc([](TArcItemForm& f) { return f.NewArchiveTask(); },
               [&](TArcItemForm& f) {
                   TypeInto(Control<QLineEdit>(f, "ArcPathEdit"), folder);
                   PressOk(f);
               });
        // RunModal found the form still visible after Ok and cancelled it, so the next folder
        // starts with a new dialog.
        EXPECT_TRUE(leftOpen_);
        const QStringList shown = Dialogs::TakeShownTexts();
        // Exactly one box per attempt, and its text names the field at fault. The ASSERT also
        // guards the index on the next line.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains("Архивировать в:"));
        EXPECT_TRUE(LoadAllArchiveTasks(Db()).isEmpty());
    }
    // Storing on FTP the local folder is not used.
    ArchiveTask ftp = FullTask();
    // The same empty folder that was refused above, now in a task whose StoreType is "f".
    ftp.ArcPath.clear();
    const int id = InsertArchiveTask(Db(), ftp);
    EXPECT_TRUE(RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id); }, PressOk));
}

// The proxy port takes digits only, typed or pasted; an empty or too large
// one is refused rather than stored as a port the job reads as 0.
TEST_F(ArcGdTest, TheProxyPortIsANumber)
{
    const int id = InsertArchiveTask(Db(), FullTask());
    QString typed, pasted;
    RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id); },
           [&](TArcItemForm& f) {
               auto* port = Control<QLineEdit>(f, "FTPProxyPortEdit");
               // The letters and the minus are dropped one by one as they are typed, which leaves
               // 8080.
               TypeInto(port, "8a0b8-0");
               typed = port->text();
               QApplication::clipboard()->setText("80 80");
               // The field already holds 8080 from the typing, so the paste has to replace it;
               // otherwise the pasted digits would be added to the old ones or be cut off.
               port->selectAll();
               QTest::keyClick(port, Qt::Key_V, Qt::ControlModifier);
               pasted = port->text();
               // 99999 consists of digits and so gets past the filter on typing, but it is above
               // 65535, the highest port. Both values have to be stopped by the check on Ok.
               for (const QString& bad : {QString(), QString("99999")}) {
                   TypeInto(port, bad);
                   PressOk(f);
                   EXPECT_TRUE(f.isVisible());
                   // Taken inside the loop so that each refusal is counted by itself.
                   const QStringList shown = Dialogs::TakeShownTexts();
                   // A failure here leaves just the drive callback. RunModal then cancels the
                   // dialog, and the checks after RunArc still run.
                   ASSERT_EQ(shown.size(), 1);
                   EXPECT_TRUE(shown[0].contains("Порт прокси"));
               }
           });
    EXPECT_EQ(typed, "8080");
    EXPECT_EQ(pasted, "8080");
    EXPECT_EQ(LoadArchiveTask(Db(), id)->FTPProxyPort, 3128);
    // A save would have reset this to 0, so 3 shows that nothing was written, not merely that the
    // port was kept.
    EXPECT_EQ(LoadArchiveTask(Db(), id)->TryUsed, 3);
}

// A save that fails changes nothing and keeps the dialog open with the reason.
TEST_F(ArcGdTest, AFailedSaveKeepsTheDialogOpenWithTheReason)
{
    const int id = InsertArchiveTask(Db(), FullTask());
    RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id); },
           [&](TArcItemForm& f) {
               // Removes the row under the open dialog, so that Ok passes the checks on the fields
               // and fails in the database.
               DeleteArchiveTask(Db(), id);
               PressOk(f);
           });
    EXPECT_TRUE(leftOpen_);
    const QStringList shown = Dialogs::TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Ошибка! Настройки архивации не сохранены.")) << shown[0].toStdString();
    // The failed edit must not bring the deleted task back as a new row.
    EXPECT_TRUE(LoadAllArchiveTasks(Db()).isEmpty());
}

// Covers the two ways in which the opening call gives false: the user cancels a changed dialog, or
// the id has no row and the dialog is not shown.
TEST_F(ArcGdTest, EscChangesNothingAndAMissingTaskOpensNothing)
{
    const int id = InsertArchiveTask(Db(), FullTask());
    const bool saved = RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id); },
                              [](TArcItemForm& f) {
                                  TypeInto(Control<QLineEdit>(f, "NameEdit"), "другое");
                                  ClickOn(Control<QRadioButton>(f, "LocalRB"));
                                  QTest::keyClick(&f, Qt::Key_Escape);
                              });
    EXPECT_FALSE(saved);
    EXPECT_FALSE(leftOpen_);
    // TryUsed stays at 3 in this expectation, unlike after a save.
    ArchiveTask expected = FullTask();
    expected.id = id;
    EXPECT_SAME_TASK(*LoadArchiveTask(Db(), id), expected);

    bool shown = false;
    EXPECT_FALSE(RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id + 1); },
                        [&](TArcItemForm&) { shown = true; }));
    // Gives a drive that is still queued the chance to run. None should be left, because the timer
    // went away with the form when RunArc returned.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

// The rules follow the switches; disabled fields keep their values.
TEST_F(ArcGdTest, TheControlsFollowTheirSwitches)
{
    // Starts with no proxy chosen, so that the change from disabled to enabled can be watched, and
    // with a try count above what the spin box takes.
    ArchiveTask t = FullTask();
    t.FTPProxyType = 0;
    t.TryCount = 20000;
    const int id = InsertArchiveTask(Db(), t);
    RunArc([id](TArcItemForm& f) { return f.EditArchiveTask(id); },
           [](TArcItemForm& f) {
               // The spin box cuts the stored 20000 down to its maximum of 9999.
               EXPECT_EQ(Control<QSpinBox>(f, "TryCountSE")->value(), 9999);
               EXPECT_FALSE(Control<QLineEdit>(f, "ArcPathEdit")->isEnabled());
               EXPECT_FALSE(Control<QLineEdit>(f, "FTPProxyHostEdit")->isEnabled());
               EXPECT_TRUE(Control<QComboBox>(f, "AutoDayCB")->isEnabled() == false);
               EXPECT_TRUE(Control<QSpinBox>(f, "AutoMonthDaySE")->isEnabled());
               // One step down from type 0 picks a proxy, and the host field has to open up at
               // once.
               KeyOn(Control<QComboBox>(f, "FTPProxyTypeCB"), Qt::Key_Down);
               EXPECT_TRUE(Control<QLineEdit>(f, "FTPProxyHostEdit")->isEnabled());
               // Local storage turns the FTP side off as a whole: the proxy host is disabled again
               // although a proxy type is still chosen.
               ClickOn(Control<QRadioButton>(f, "LocalRB"));
               EXPECT_TRUE(Control<QLineEdit>(f, "ArcPathEdit")->isEnabled());
               EXPECT_FALSE(Control<QLineEdit>(f, "FTPProxyHostEdit")->isEnabled());
               // This switch and the two after it are on in FullTask, so one click turns each off,
               // and the fields that depend on it must follow.
               ClickOn(Control<QCheckBox>(f, "AutoCloseOtherCB"));
               EXPECT_FALSE(Control<QSpinBox>(f, "AutoClosePauseSE")->isEnabled());
               ClickOn(Control<QCheckBox>(f, "BeforeEventCB"));
               EXPECT_FALSE(Control<QLineEdit>(f, "BeforeEventEdit")->isEnabled());
               ClickOn(Control<QCheckBox>(f, "ArcAutoCB"));
               EXPECT_FALSE(Control<QSpinBox>(f, "AutoMonthDaySE")->isEnabled());
               // Every control the dialog names has a name a screen reader tells.
               for (QWidget* w : f.findChildren<QWidget*>())
                   if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
                       EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
           });
}
