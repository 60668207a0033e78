#pragma once

#include <QList>
#include <QStringList>
#include <QTreeView>

class QStandardItemModel;

// One of the main window's three lists: a read-only report view with full-row
// selection, grid lines, rows alternately white and light grey, the selection
// kept visible when the list loses focus. The first column, "Состояние",
// holds the status text; every row keeps the id of its record.
class TRecordListView : public QTreeView {
    Q_OBJECT
public:
    // However small the window or tall the history pane, a list keeps room
    // for this many rows under its header.
    static constexpr int MinimumRows = 3;

    TRecordListView(const QString& name, const QStringList& columns, const QList<int>& designedWidths,
                    QWidget* parent = nullptr);

    // Replaces every row: each row gives the id and the texts of the columns
    // after "Состояние". Selects the row of `selectId`, scrolling it into view
    // when asked; with no such row, the first one.
    void Fill(const QList<QPair<int, QStringList>>& rows, int selectId, bool scrollIntoView);
    int RowCount() const;
    int RowId(int row) const;
    QString Text(int row, int column) const;
    // Only a changed text is set, so the status display repaints nothing it need not.
    void SetStatus(int row, const QString& status);
    // The texts the status column shows: it is never narrower than the widest.
    void SetStatusTexts(const QStringList& texts);
    int StatusWidth() const { return statusWidth_; }

    // The id of the selected row; 0 when none is selected.
    int SelectedId() const;
    QString SelectedName() const;
    void SelectRow(int row);

    const QList<int>& DesignedWidths() const { return designedWidths_; }
    QList<int> ColumnWidths() const;
    void SetColumnWidths(const QList<int>& widths);

    int RowHeightHint() const;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The selection moved to another row, or went away (id 0).
    void SelectionChanged(int id, const QString& name);

private:
    QStandardItemModel* model_ = nullptr;
    QList<int> designedWidths_;
    int statusWidth_ = 0;
    int statusMargins_ = 12;
};
