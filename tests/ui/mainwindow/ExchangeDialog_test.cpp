#include "MainWindowFixture.h"

#include "core/program/TAppCore.h"
#include "ui/common/Dialogs.h"
#include "ui/exchange/TExchangeForm.h"
#include "ui/main/TRecordListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace testsupport;

namespace {

// Returns -1 when no row has the id.
int RowOf(TRecordListView& list, int id)
{
    for (int row = 0; row < list.RowCount(); ++row)
        if (list.RowId(row) == id)
            return row;
    return -1;
}

// Confirms the exchange dialog once its look-ups are done; a dialog that
// stays open after OK is closed, so the test fails instead of hanging.
void ConfirmNextExchangeDialog(bool& shown)
{
    // The flag is captured by reference, so the caller's variable has to live until the timer has
    // fired.
    QTimer::singleShot(0, [&shown] {
        auto* dialog = qobject_cast<TExchangeForm*>(QApplication::activeModalWidget());
        shown = dialog != nullptr;
        if (!dialog)
            return;
        QElapsedTimer waited;
        waited.start();
        // Events are processed while waiting so that the look-ups can finish; after 20 seconds OK
        // is tried anyway.
        while (dialog->Working() && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OkBtn")))
            ok->click();
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the exchange dialog stayed open: "
                          << Dialogs::TakeShownTexts().join(QLatin1Char('\n')).toStdString();
            dialog->done(QDialog::Rejected);
        }
    });
}

} // namespace

TEST_F(MainWindowTest, AfterEditingTheSelectedExchangeWithOkItIsSelectedAndVisibleAgain)
{
    // Two-digit numbers, 00 to 39, make the order by name equal the order of insertion, and "Я"
    // sorts after them all.
    for (int i = 0; i < 40; ++i)
        AddExchange(QStringLiteral("Обмен %1").arg(i, 2, 10, QLatin1Char('0')));
    const int last = AddExchange(QStringLiteral("Я-последний"));
    TMainForm& form = Open();
    TRecordListView& list = form.ExchangeList();
    list.SelectRow(RowOf(list, last));
    // Written after the list was loaded, so it appears only through a refresh: 40 + 1 + 1 gives 42
    // rows.
    AddExchange(QStringLiteral("А-новый"));

    bool shown = false;
    ConfirmNextExchangeDialog(shown);
    Click(QStringLiteral("EditRBDBtn"));
    EXPECT_TRUE(shown);
    // The list was refreshed on OK: the row added meanwhile is there.
    EXPECT_EQ(list.RowCount(), 42);
    EXPECT_EQ(list.SelectedId(), last);
    const QRect rect = list.visualRect(list.model()->index(RowOf(list, last), 0));
    // A partly visible row is enough.
    EXPECT_TRUE(list.viewport()->rect().intersects(rect));
}

TEST_F(MainWindowTest, ANewExchangeConfirmedWithOkAppearsInTheList)
{
    TMainForm& form = Open();
    bool shown = false;
    ConfirmNextExchangeDialog(shown);
    Click(QStringLiteral("NewRBDBtn"));
    EXPECT_TRUE(shown);
    EXPECT_EQ(form.ExchangeList().RowCount(), 1);
}
