/*
 * Follows one user's path through the real widgets: open the new-task dialog, fill it in, select
 * the row it made, run it, and look for the dump on disk. The dialog is modal, so a callback armed
 * before the click does the typing while the click is still being handled. The archive run is then
 * awaited by answering events, until its run list is empty and a zip is there.
 */
#include "ArcGdFixture.h"

#include "OneCSim.h"
#include "core/engine/jobs/RunLists.h"
#include "core/storage/ProgramSettings.h"
#include "ui/common/Dialogs.h"
#include "ui/main/TMainForm.h"
#include "ui/main/TRecordListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;

// A task made in the dialog from the main window, then run by "Архивировать
// выбранную": the real archive job runs onec-sim's Configurator on the
// infobase and leaves its dump in the folder the dialog named.
TEST_F(ArcGdTest, ATaskMadeInTheDialogMakesItsDumpFromTheMainWindow)
{
    ASSERT_TRUE(QFileInfo::exists(BuiltProgram("onec-sim"))) << "onec-sim is not built";
    const TSimRun init = RunOneCSim({"init", Path("ib"), "--code=CB", "--peer=0A", "--record=item=Стол"});
    ASSERT_EQ(init.exitCode, 0) << init.output.toStdString();
    RegisterInfobase(Path("ib"));
    QDir().mkpath(Path("dumps"));
    core_->Settings().SetPathTo1C(BuiltProgram("onec-sim"));

    TMainForm window(*session_);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool filled = false;
    // The zero timer fires inside the dialog's own event loop; code after ClickOn would run only
    // once the dialog had closed.
    QTimer::singleShot(0, &window, [&] {
        auto* form = qobject_cast<TArcItemForm*>(QApplication::activeModalWidget());
        // A failed ASSERT in here leaves just the lambda, not the test; filled then stays false
        // and stops the test after the click.
        ASSERT_NE(form, nullptr);
        ASSERT_EVENTUALLY_WITHIN(!form->Working(), 20000);
        TypeInto(Control<QLineEdit>(*form, "NameEdit"), "Склад");
        TypeInto(Control<QLineEdit>(*form, "ArcPathEdit"), Path("dumps"));
        filled = true;
        QTest::keyClick(form, Qt::Key_Return, Qt::ControlModifier);
        // A dialog that refused the input would stay open and block the test for good. Rejecting
        // it lets the click return, and the row count then reports the failure.
        if (form->isVisible())
            form->reject();
    });
    ClickOn(window.findChild<QAbstractButton*>("NewArcBtn"));
    ASSERT_TRUE(filled);
    TRecordListView& list = window.ArchiveTaskList();
    ASSERT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.Text(0, 1), "Склад");
    list.SelectRow(0);
    ClickOn(window.findChild<QAbstractButton*>("ArcSelBtn"));
    // Both conditions are needed: the list may be empty before the job has entered it, and a zip
    // may exist while it is still being written.
    ASSERT_EVENTUALLY_WITHIN(core_->RunLists().ArcRunList.isEmpty() &&
                                 !QDir(Path("dumps")).entryList({"*.zip"}, QDir::Files).isEmpty(), 60000);
    const QStringList dumps = QDir(Path("dumps")).entryList({"*.zip"}, QDir::Files);
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_GT(QFileInfo(Path("dumps/") + dumps[0]).size(), 0);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}
