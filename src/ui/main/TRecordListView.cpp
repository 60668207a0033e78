#include "ui/main/TRecordListView.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

namespace {

constexpr int IdRole = Qt::UserRole + 1;
constexpr int NameColumn = 1;

// A tree view draws no grid: each cell draws its own right and bottom line.
class TGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base class paints first, so its background cannot cover the lines.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(QColor(0xd4, 0xd0, 0xc8));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

} // namespace

TRecordListView::TRecordListView(const QString& name, const QStringList& columns, const QList<int>& designedWidths,
                                 QWidget* parent)
    : QTreeView(parent), model_(new QStandardItemModel(0, int(columns.size()), this)), designedWidths_(designedWidths)
{
    setObjectName(name);
    model_->setHorizontalHeaderLabels(columns);
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A view does not own its delegate; the parent given here deletes it.
    setItemDelegate(new TGridDelegate(this));
    setAlternatingRowColors(true);
    // The last column keeps its set width, so ColumnWidths returns what SetColumnWidths applied.
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setAccessibleName(QStringLiteral("Столбцы"));

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::AlternateBase, QColor(0xe3, 0xe3, 0xe3));
    // The selected row stays marked while another control has the focus.
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    setPalette(colours);
    SetColumnWidths(designedWidths_);

    // setModel created this selection model, so the connections must come after it. One click can
    // fire both signals, so receivers must accept the same selection twice.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { Q_EMIT SelectionChanged(SelectedId(), SelectedName()); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT SelectionChanged(SelectedId(), SelectedName()); });
}

void TRecordListView::Fill(const QList<QPair<int, QStringList>>& rows, int selectId, bool scrollIntoView)
{
    // Clearing and reselecting would otherwise report passing states; listeners get the single
    // signal at the end, which this view emits and the blocker does not stop.
    const QSignalBlocker quiet(selectionModel());
    model_->removeRows(0, model_->rowCount());
    int selectRow = -1;
    for (const auto& [id, texts] : rows) {
        QList<QStandardItem*> items;
        auto* status = new QStandardItem;
        // The id sits in column 0, which shifts the texts by one: texts[0] lands in NameColumn.
        status->setData(id, IdRole);
        items << status;
        for (const QString& text : texts)
            items << new QStandardItem(text);
        model_->appendRow(items);
        if (id == selectId)
            selectRow = model_->rowCount() - 1;
    }
    // With ids 5 and 8 and selectId 9, nothing matches and the row of id 5 is selected. An empty
    // list stays unselected and reports id 0 and an empty name.
    if (selectRow < 0 && model_->rowCount() > 0)
        selectRow = 0;
    if (selectRow >= 0) {
        SelectRow(selectRow);
        if (scrollIntoView)
            scrollTo(model_->index(selectRow, 0));
    }
    Q_EMIT SelectionChanged(SelectedId(), SelectedName());
}

int TRecordListView::RowCount() const
{
    return model_->rowCount();
}

// A row out of range gives 0, since an invalid index holds no data.
int TRecordListView::RowId(int row) const
{
    return model_->index(row, 0).data(IdRole).toInt();
}

QString TRecordListView::Text(int row, int column) const
{
    return model_->index(row, column).data().toString();
}

void TRecordListView::SetStatus(int row, const QString& status)
{
    QStandardItem* item = model_->item(row, 0);
    if (!item || item->text() == status)
        return;
    item->setText(status);
    // A transfer's progress is longer than the column's own texts: the column grows to it.
    const int wanted = fontMetrics().horizontalAdvance(status) + statusMargins_;
    if (wanted > columnWidth(0))
        setColumnWidth(0, wanted);
}

// 0 means no selection, so it cannot serve as a record's id.
int TRecordListView::SelectedId() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.first().data(IdRole).toInt();
}

QString TRecordListView::SelectedName() const
{
    const QModelIndexList rows = selectionModel()->selectedRows(NameColumn);
    return rows.isEmpty() ? QString() : rows.first().data().toString();
}

void TRecordListView::SelectRow(int row)
{
    const QModelIndex index = model_->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QList<int> TRecordListView::ColumnWidths() const
{
    QList<int> widths;
    for (int i = 0; i < model_->columnCount(); ++i)
        widths << columnWidth(i);
    return widths;
}

void TRecordListView::SetStatusTexts(const QStringList& texts)
{
    // The cell's margins and grid line beside the text, as the style draws them.
    statusMargins_ = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 12;
    statusWidth_ = 0;
    for (const QString& text : texts)
        statusWidth_ = std::max(statusWidth_, fontMetrics().horizontalAdvance(text) + statusMargins_);
    statusWidth_ = std::max(statusWidth_, header()->sectionSizeHint(0));
    setColumnWidth(0, std::max(columnWidth(0), statusWidth_));
}

void TRecordListView::SetColumnWidths(const QList<int>& widths)
{
    for (int i = 0; i < widths.size() && i < model_->columnCount(); ++i)
        setColumnWidth(i, i == 0 ? std::max(widths[i], statusWidth_) : widths[i]);
}

int TRecordListView::RowHeightHint() const
{
    // A list without rows has no row to measure: a line of text and the cell's margins.
    return model_->rowCount() > 0 ? sizeHintForRow(0) : fontMetrics().height() + 4;
}

QSize TRecordListView::minimumSizeHint() const
{
    QSize size = QTreeView::minimumSizeHint();
    size.setHeight(header()->sizeHint().height() + MinimumRows * RowHeightHint() + 2 * frameWidth() +
                   horizontalScrollBar()->sizeHint().height());
    return size;
}
