#include "ui/dialogs/TItemEditForm.h"

#include "core/storage/ProgramSettings.h"
#include "ui/common/DialogConduct.h"
#include "ui/common/SessionCalls.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TItemEditForm::TItemEditForm(QWidget* parent) : QDialog(parent), grid_(new QTableWidget(0, 2, this))
{
    setObjectName(QStringLiteral("TItemEditForm"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    grid_->setObjectName(QStringLiteral("ValueListEditor1"));
    grid_->verticalHeader()->hide();
    grid_->setColumnWidth(0, 150);
    grid_->setColumnWidth(1, 197);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* help = new QLabel(QStringLiteral("<a href=\"#\">Помощь</a>"), this);
    help->setObjectName(QStringLiteral("Label10"));
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setToolTip(QStringLiteral("Ctrl+Enter"));
    auto* cancel = new QPushButton(QStringLiteral("Отменить"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->setToolTip(QStringLiteral("Esc"));
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_);
    layout->addLayout(buttons);
    resize(380, 300);
    SetUpDialog(*this, [this] {
        // An edit still open in a cell belongs to the answer.
        grid_->setCurrentItem(nullptr);
        accept();
    });
}

// Splits both lists at commas and trims each part. Codes "M01,M02,M03" with values "Sales, Stock"
// give three rows, the last with an empty value; values beyond the last code are dropped. Empty
// codes still give one row with an empty key, since splitting an empty string yields one empty
// part.
void TItemEditForm::Fill(TCodeMappingMode mode, const QString& codes, const QString& values)
{
    const bool email = mode == TCodeMappingMode::Email;
    setWindowTitle(email ? QStringLiteral("Настройка соответствий") : QStringLiteral("Настройка тем"));
    grid_->setHorizontalHeaderLabels(
        {QStringLiteral("Код ИБ"), email ? QStringLiteral("Адрес эл. почты") : QStringLiteral("Тема письма")});
    const QStringList codeList = codes.split(u',');
    const QStringList valueList = values.split(u',');
    // Removes and deletes the items of an earlier Fill, so that rows are not appended to old ones.
    grid_->setRowCount(0);
    for (qsizetype i = 0; i < codeList.size(); ++i) {
        const int row = grid_->rowCount();
        grid_->insertRow(row);
        auto* key = new QTableWidgetItem(codeList[i].trimmed());
        key->setFlags(key->flags() & ~Qt::ItemIsEditable);
        grid_->setItem(row, 0, key);
        grid_->setItem(row, 1, new QTableWidgetItem(i < valueList.size() ? valueList[i].trimmed() : QString()));
    }
    if (grid_->rowCount() > 0)
        grid_->setCurrentCell(0, 1);
}

// Relies on Fill having put an item into the second column of every row. Empty cells keep their
// place in the result: "Sales", "" and "Stock" become "Sales, , Stock", so later values do not
// move to another code. The blank after the comma is trimmed again by the next Fill.
QString TItemEditForm::Values() const
{
    QStringList values;
    for (int row = 0; row < grid_->rowCount(); ++row)
        values << grid_->item(row, 1)->text();
    return values.join(QStringLiteral(", "));
}

bool EditCodeMapping(QWidget* parent, TProgramSession& session, TCodeMappingMode mode, const QString& codes,
                     QString& values)
{
    const QString section = QStringLiteral("ItemEditForm");
    TItemEditForm form(parent);
    form.Fill(mode, codes, values);
    const TWindowPlacement placement = session.Settings().Placement(section);
    form.setGeometry(placement.Left, placement.Top, placement.Width, placement.Height);
    if (placement.Maximized)
        form.setWindowState(form.windowState() | Qt::WindowMaximized);
    const int answer = form.exec();
    const QRect normal = form.normalGeometry().isValid() ? form.normalGeometry() : form.geometry();
    const TWindowPlacement left{normal.x(), normal.y(), normal.width(), normal.height(), form.isMaximized()};
    ChangeSessionSettings(session, [section, left](TProgramSettings& s) { s.SetPlacement(section, left); }, parent);
    if (answer != QDialog::Accepted)
        return false;
    values = form.Values();
    return true;
}
