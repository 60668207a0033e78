#include "MainWindowFixture.h"

#include "core/engine/jobs/Messages.h"
#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "ui/main/TRecordListView.h"
#include "ui/tray/TTrayIcon.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>

using namespace testsupport;

namespace {

// Returns -1 when the list has no such id, for instance before it was refreshed.
int RowOf(TRecordListView& list, int id)
{
    for (int row = 0; row < list.RowCount(); ++row)
        if (list.RowId(row) == id)
            return row;
    return -1;
}

// An empty rectangle counts as not visible, and a row that is partly in view counts as visible.
bool RowVisible(TRecordListView& list, int id)
{
    const QRect rect = list.visualRect(list.model()->index(RowOf(list, id), 0));
    return rect.isValid() && list.viewport()->rect().intersects(rect);
}

// Finds the label by its object name, so panel 1 is "StatusPanel1".
QString PanelText(TMainForm& form, int panel)
{
    return form.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(panel))->text();
}

} // namespace

TEST_F(MainWindowTest, WithTwoReceivesRunningOnlyTheFirstIsMarkedAndNamed)
{
    const int kassa = AddExchange(QStringLiteral("Касса"));
    const int sklad = AddExchange(QStringLiteral("Склад"));
    const int opt = AddExchange(QStringLiteral("Опт"));
    const int arc = AddArchiveTask(QStringLiteral("Ночная"));
    const int gd = AddGroupAction(QStringLiteral("Утро"));
    TMainForm& form = Open();
    TRunLists& lists = core_->RunLists();
    // The jobs' registrations tell the window, which polls nothing.
    for (const auto& [kind, id] : {std::pair{TRunKind::Rec, sklad}, std::pair{TRunKind::Rec, kassa},
                                   std::pair{TRunKind::Auto, opt}, std::pair{TRunKind::Arc, arc},
                                   std::pair{TRunKind::GD, gd}})
        ASSERT_TRUE(lists.TryRegister(kind, id, false));
    EXPECT_EQ(form.ExchangeList().Text(RowOf(form.ExchangeList(), sklad), 0), QStringLiteral("Загрузка"));
    EXPECT_EQ(form.ExchangeList().Text(RowOf(form.ExchangeList(), kassa), 0), QString());
    EXPECT_EQ(form.ExchangeList().Text(RowOf(form.ExchangeList(), opt), 0), QStringLiteral("Загр.->Выгр."));
    EXPECT_EQ(PanelText(form, 1), QStringLiteral("Загр.: Склад"));
    EXPECT_EQ(PanelText(form, 2), QStringLiteral("Выгр.:"));
    EXPECT_EQ(PanelText(form, 3), QStringLiteral("Загр.->Выгр.: Опт"));
    EXPECT_EQ(form.ArchiveTaskList().Text(0, 0), QStringLiteral("Выполняется"));
    EXPECT_EQ(form.GroupActionList().Text(0, 0), QStringLiteral("Выполняется"));

    for (const auto& [kind, id] : {std::pair{TRunKind::Rec, sklad}, std::pair{TRunKind::Auto, opt},
                                   std::pair{TRunKind::Arc, arc}, std::pair{TRunKind::GD, gd}})
        lists.Unregister(kind, id);
    EXPECT_EQ(form.ExchangeList().Text(RowOf(form.ExchangeList(), kassa), 0), QStringLiteral("Загрузка"));
    EXPECT_EQ(form.ExchangeList().Text(RowOf(form.ExchangeList(), sklad), 0), QString());
    EXPECT_EQ(PanelText(form, 1), QStringLiteral("Загр.: Касса"));
    EXPECT_EQ(PanelText(form, 3), QStringLiteral("Загр.->Выгр.:"));
    EXPECT_EQ(form.ArchiveTaskList().Text(0, 0), QString());
    EXPECT_EQ(form.GroupActionList().Text(0, 0), QString());
}

TEST_F(MainWindowTest, ListsShowTheirColumnsSortedByNameWithEmptyMomentsEmpty)
{
    // Added first but expected in row 1, which shows that the rows are sorted by name and not by
    // id.
    const int b = AddExchange(QStringLiteral("Б-склад"));
    AddExchange(QStringLiteral("А-касса"));
    // Sets the receive moment alone: column 2 shows it as day, month, year and time, and column 3,
    // the send moment, stays empty.
    WriteExchangeStamp(core_->Database(), b, QStringLiteral("LastDoRead"),
                       TMoment::FromDateTime(QDateTime(QDate(2026, 5, 4), QTime(9, 0, 5))));
    TMainForm& form = Open();
    TRecordListView& list = form.ExchangeList();
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.Text(0, 1), QStringLiteral("А-касса"));
    EXPECT_EQ(list.Text(0, 2), QString());
    EXPECT_EQ(list.Text(1, 2), QStringLiteral("04.05.2026 09:00:05"));
    EXPECT_EQ(list.Text(1, 3), QString());
    EXPECT_EQ(list.Text(1, 4), Path(QStringLiteral("ib/Б-склад")));
    QStringList headers;
    for (int c = 0; c < list.model()->columnCount(); ++c)
        headers << list.model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Состояние"), QStringLiteral("Наименование"),
                                    QStringLiteral("Посл. загрузка"), QStringLiteral("Посл. выгрузка"),
                                    QStringLiteral("Путь к ИБ")}));
    EXPECT_TRUE(list.alternatingRowColors());
    EXPECT_EQ(list.palette().color(QPalette::Base), QColor(Qt::white));
    // The first row is selected when nothing was chosen; its name is in the caption.
    EXPECT_EQ(list.SelectedId(), list.RowId(0));
    EXPECT_EQ(Find<QGroupBox>(QStringLiteral("RBDGB"))->title(), QStringLiteral("Список ИБ: А-касса"));
}

TEST_F(MainWindowTest, TheSelectedRowIsSelectedAndVisibleAgainAfterARefresh)
{
    for (int i = 0; i < 40; ++i) {
        AddExchange(QStringLiteral("Обмен %1").arg(i, 2, 10, QLatin1Char('0')));
        AddArchiveTask(QStringLiteral("Архив %1").arg(i, 2, 10, QLatin1Char('0')));
    }
    const int lastExchange = AddExchange(QStringLiteral("Я-последний"));
    const int lastTask = AddArchiveTask(QStringLiteral("Я-последняя"));
    const int gd = AddGroupAction(QStringLiteral("Вечер"));
    AddGroupAction(QStringLiteral("Утро"));
    TMainForm& form = Open();
    form.ExchangeList().SelectRow(RowOf(form.ExchangeList(), lastExchange));
    form.ExchangeList().scrollToTop();
    form.Tabs().setCurrentIndex(2);
    form.ArchiveTaskList().SelectRow(RowOf(form.ArchiveTaskList(), lastTask));
    form.ArchiveTaskList().scrollToTop();
    form.GroupActionList().SelectRow(RowOf(form.GroupActionList(), gd));

    // New rows that sort before the selected ones move them down.
    AddExchange(QStringLiteral("А-новый"));
    AddArchiveTask(QStringLiteral("А-новая"));
    AddGroupAction(QStringLiteral("А-новое"));
    core_->PostMessage(msg::ArchiveListChanged, 0, 0);
    ASSERT_EVENTUALLY(form.ArchiveTaskList().RowCount() == 42);
    EXPECT_EQ(form.ArchiveTaskList().SelectedId(), lastTask);
    EXPECT_TRUE(RowVisible(form.ArchiveTaskList(), lastTask));
    EXPECT_EQ(Find<QGroupBox>(QStringLiteral("ArcGB"))->title(), QStringLiteral("Список ИБ: Я-последняя"));

    form.Tabs().setCurrentIndex(0);
    core_->PostMessage(msg::ExchangeListChanged, 0, 0);
    ASSERT_EVENTUALLY(form.ExchangeList().RowCount() == 42);
    EXPECT_EQ(form.ExchangeList().SelectedId(), lastExchange);
    EXPECT_TRUE(RowVisible(form.ExchangeList(), lastExchange));

    form.RefreshGroupActionList();
    EXPECT_EQ(form.GroupActionList().RowCount(), 3);
    EXPECT_EQ(form.GroupActionList().SelectedId(), gd);
    EXPECT_EQ(Find<QGroupBox>(QStringLiteral("GDGB"))->title(), QStringLiteral("Список групповых действий: Вечер"));
}

TEST_F(MainWindowTest, ShowingTheActionsPageRefreshesTheExchangeList)
{
    TMainForm& form = Open();
    // Leaves page 0 first, because setting the current index to the page already shown would
    // change nothing.
    form.Tabs().setCurrentIndex(3);
    AddExchange(QStringLiteral("Касса"));
    // Writing to the database does not update the open list by itself.
    EXPECT_EQ(form.ExchangeList().RowCount(), 0);
    form.Tabs().setCurrentIndex(0);
    EXPECT_EQ(form.ExchangeList().RowCount(), 1);
    EXPECT_EQ(Find<QGroupBox>(QStringLiteral("RBDGB"))->title(), QStringLiteral("Список ИБ: Касса"));
}

// Opens the form without the file and then again with it, since the page is hidden when a form is
// opened. The inner block keeps the first reference apart from the second.
TEST_F(MainWindowTest, AnRpIniFileHidesTheAboutPage)
{
    {
        TMainForm& form = Open();
        EXPECT_EQ(form.Tabs().count(), 5);
        EXPECT_TRUE(form.Tabs().isTabVisible(4));
        EXPECT_EQ(form.Tabs().tabText(4), QStringLiteral("О программе"));
        EXPECT_EQ(Find<QLabel>(QStringLiteral("VersionL"))->text(), QStringLiteral("Кворвандел 1.6.2"));
    }
    QFile rp(Home() + QStringLiteral("/RP.ini"));
    ASSERT_TRUE(rp.open(QIODevice::WriteOnly));
    // The content is arbitrary; the presence of the file is what counts.
    rp.write("anything");
    rp.close();
    TMainForm& form = Open();
    // The tab is hidden, not removed, so index 4 stays valid and the other pages keep their
    // numbers.
    EXPECT_FALSE(form.Tabs().isTabVisible(4));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(form.Tabs().isTabVisible(i));
}

// Goes through the child widgets of the form and collects those that a screen reader could not
// name, so one failure lists them all.
TEST_F(MainWindowTest, EveryControlHasAnAccessibleName)
{
    TMainForm& form = Open();
    QStringList unnamed;
    // Asks Qt's accessibility interface, so a name derived from a button's text or a label's buddy
    // counts as well. A name made of spaces is treated as missing.
    const auto check = [&](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
    };
    for (QWidget* w : form.findChildren<QWidget*>()) {
        // Limits the check to buttons, line edits, spin boxes and item views; labels, group boxes
        // and plain containers are passed over.
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w);
        // Widgets that Qt makes inside other controls (scroll bar arrows, the
        // tab bar's scroll buttons, a spin box's line edit) are named by their owner.
        if (control && !w->objectName().startsWith(QLatin1String("qt_")) && w->parentWidget() &&
            !qobject_cast<QAbstractSpinBox*>(w->parentWidget()) && !qobject_cast<QTabBar*>(w->parentWidget()))
            check(w);
    }
    // On failure the message gives the class and object name of the controls concerned.
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
}

// The status column is wide enough for its texts, whatever width was stored;
// a moment never written shows empty, not as 30.12.1899.
TEST_F(MainWindowTest, TheStatusFitsAndANeverWrittenMomentIsEmpty)
{
    const int id = AddExchange(QStringLiteral("Склад"));
    core_->Settings().SetColumnWidths(QStringLiteral("RBDLV_"), {20, 130, 140, 140, 200});
    core_->Settings().SetColumnWidths(QStringLiteral("GDLV_"), {20, 300});
    TMainForm& form = Open();
    const QFontMetrics metrics(form.ExchangeList().font());
    for (const QString& text : {QStringLiteral("Загрузка"), QStringLiteral("Выгрузка"), QStringLiteral("Загр.->Выгр.")})
        EXPECT_GT(form.ExchangeList().columnWidth(0), metrics.horizontalAdvance(text)) << text.toStdString();
    EXPECT_GT(form.GroupActionList().columnWidth(0), metrics.horizontalAdvance(QStringLiteral("Выполняется")));

    const int row = RowOf(form.ExchangeList(), id);
    EXPECT_EQ(form.ExchangeList().Text(row, 2), QString());
    EXPECT_EQ(form.ExchangeList().Text(row, 3), QString());
}

// A long transfer shows in the state column, after the job's own word, and
// in the tray's tip; it is gone with the job.
TEST_F(MainWindowTest, ALongTransferShowsInTheListAndTheTray)
{
    const int id = AddExchange(QStringLiteral("Склад"));
    TMainForm& form = Open();
    ASSERT_TRUE(core_->RunLists().TryRegister(TRunKind::Rec, id, false));
    core_->RunLists().SetTransferState(TRunKind::Rec, id, QStringLiteral("12,3 МБ из 100,0 МБ, 5,1 МБ/с"));
    const QString shown = QStringLiteral("Загрузка: 12,3 МБ из 100,0 МБ, 5,1 МБ/с");
    const int row = RowOf(form.ExchangeList(), id);
    EXPECT_EQ(form.ExchangeList().Text(row, 0), shown);
    EXPECT_GT(form.ExchangeList().columnWidth(0), form.ExchangeList().fontMetrics().horizontalAdvance(shown));
    EXPECT_EQ(form.Tray().Icon().toolTip(), QStringLiteral("Кворвандел\nСклад — ") + shown);

    core_->RunLists().Unregister(TRunKind::Rec, id);
    EXPECT_EQ(form.ExchangeList().Text(row, 0), QString());
    EXPECT_EQ(form.Tray().Icon().toolTip(), QStringLiteral("Кворвандел"));
}
