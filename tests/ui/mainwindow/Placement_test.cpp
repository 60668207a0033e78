#include "MainWindowFixture.h"

#include "core/storage/ProgramSettings.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/MainWindowStart.h"
#include "ui/main/TRecordListView.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTest>

using namespace testsupport;

namespace {

void WriteIni(const QString& home, const QByteArray& text)
{
    QFile file(home + QStringLiteral("/Quorvandel.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

// The first start, with no placement in the settings file, puts the window
// in the middle of the screen; a stored placement is kept.
TEST_F(MainWindowTest, TheFirstStartCentresTheWindow)
{
    TMainForm& form = Open();
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_LE((form.geometry().center() - screen.center()).manhattanLength(), 4)
        << form.geometry().x() << "," << form.geometry().y();
    form_.reset();

    WriteIni(Home(), "[Main]\r\nLeft=40\r\nTop=50\r\nWidth=600\r\nHeight=560\r\n");
    core_->ReadSettings();
    TMainForm& placed = Open();
    EXPECT_EQ(placed.geometry(), QRect(40, 50, 600, 560));
}

// A window that was never on the screen (a hidden start, minimised while
// there is no tray) writes back the placement and history height it read;
// a shown one writes its own.
TEST_F(MainWindowTest, AHiddenRunWritesBackWhatItRead)
{
    WriteIni(Home(), "[Main]\r\nLeft=40\r\nTop=50\r\nWidth=600\r\nHeight=700\r\nHistoryGB.Height=300\r\n");
    core_->ReadSettings();
    TProgramSettings& s = core_->Settings();
    const TWindowPlacement read = s.Placement(QStringLiteral("Main"));
    {
        const std::unique_ptr<TMainForm> hidden = OpenMainWindow(*session_, true);
        QApplication::processEvents();
        ASSERT_TRUE(hidden->isMinimized());
        hidden->StoreWindowValues();
        EXPECT_EQ(s.HistoryHeight(0), 300);
        EXPECT_EQ(s.Placement(QStringLiteral("Main")), read);
    }
    TMainForm& shown = Open();
    shown.HistorySplitter().setSizes({500, 200});
    QApplication::processEvents();
    shown.StoreWindowValues();
    EXPECT_EQ(s.HistoryHeight(0), shown.HistoryPane().height());
    EXPECT_NE(s.HistoryHeight(0), 300);
}

// A tall history pane or a small window never squeezes the lists to
// nothing: each keeps room for a few rows.
TEST_F(MainWindowTest, TheListsKeepAUsableHeight)
{
    WriteIni(Home(), "[Main]\r\nLeft=40\r\nTop=50\r\nWidth=500\r\nHeight=540\r\nHistoryGB.Height=2000\r\n");
    core_->ReadSettings();
    TMainForm& form = Open();
    form.HistorySplitter().setSizes({0, 5000});
    QApplication::processEvents();
    for (TRecordListView* list : {&form.ExchangeList(), &form.GroupActionList(), &form.ArchiveTaskList()}) {
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_GE(list->minimumSizeHint().height(), TRecordListView::MinimumRows * list->RowHeightHint());
    }
    EXPECT_GE(form.ExchangeList().height(), TRecordListView::MinimumRows * form.ExchangeList().RowHeightHint());
    EXPECT_GT(form.HistoryPane().height(), 100);
}

// Qt's own texts are Russian: a field's context menu, a file dialog's buttons.
TEST_F(MainWindowTest, QtsOwnTextsAreRussian)
{
    Open();
    QLineEdit field;
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList captions;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            captions << action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    EXPECT_TRUE(captions.contains(QStringLiteral("Копировать"))) << captions.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("Выделить всё"))) << captions.join(QLatin1Char('|')).toStdString();

    QFileDialog dialog(nullptr, QStringLiteral("Выбор"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList buttons;
    for (const QPushButton* b : dialog.findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
        buttons << b->text().remove(QLatin1Char('&'));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Отмена"))) << buttons.join(QLatin1Char('|')).toStdString();
}
