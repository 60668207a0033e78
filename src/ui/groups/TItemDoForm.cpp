#include "ui/groups/TItemDoForm.h"

#include "ui/common/Dialogs.h"
#include "ui/common/SessionCalls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

template <class W>
W* Named(W* widget, const QString& objectName, const QString& accessibleName)
{
    widget->setObjectName(objectName);
    widget->setAccessibleName(accessibleName);
    return widget;
}

const QString kDeleted = QStringLiteral("ИБ удалена");

} // namespace

TItemDoForm::TItemDoForm(TProgramSession& session, const QList<TExchangeListRow>& exchanges, bool runnable, QWidget* parent)
    : QFrame(parent), session_(session)
{
    setObjectName(QStringLiteral("TItemDoForm"));
    setAccessibleName(QStringLiteral("Строка: ИБ и действие"));
    setFrameShape(QFrame::StyledPanel);
    auto* status = Named(new QLabel(QStringLiteral("Простой")), QStringLiteral("StatusLabel"), QStringLiteral("Статус"));
    BaseCB = Named(new QComboBox, QStringLiteral("BaseCB"), QStringLiteral("ИБ:"));
    for (const TExchangeListRow& exchange : exchanges)
        BaseCB->addItem(exchange.Name, exchange.id);
    BaseCB->setMinimumContentsLength(16);
    BaseCB->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* kind = Named(new QGroupBox(QStringLiteral("Действие")), QStringLiteral("KindGB"), QStringLiteral("Действие"));
    ReadRB = Named(new QRadioButton(QStringLiteral("Загр.")), QStringLiteral("ReadRB"), QStringLiteral("Загр."));
    WriteRB = Named(new QRadioButton(QStringLiteral("Выгр.")), QStringLiteral("WriteRB"), QStringLiteral("Выгр."));
    ReadWriteRB = Named(new QRadioButton(QStringLiteral("Загр.->Выгр.")), QStringLiteral("ReadWriteRB"),
                        QStringLiteral("Загр.->Выгр."));
    ReadWriteRB->setChecked(true);
    WriteIfReadCB = Named(new QCheckBox(QStringLiteral("Выгружать если была загрузка")), QStringLiteral("WriteIfReadCB"),
                          QStringLiteral("Выгружать если была загрузка"));
    RunBtn = Named(new QPushButton(QStringLiteral("Выполнить")), QStringLiteral("RunBtn"), QStringLiteral("Выполнить"));
    RunBtn->setEnabled(runnable);
    DeleteBtn = Named(new QPushButton(QStringLiteral("Удалить")), QStringLiteral("DeleteBtn"), QStringLiteral("Удалить"));

    auto* kinds = new QHBoxLayout(kind);
    kinds->setContentsMargins(4, 2, 4, 2);
    for (QRadioButton* button : {ReadRB, WriteRB, ReadWriteRB})
        kinds->addWidget(button);
    auto* left = new QGridLayout;
    left->addWidget(new QLabel(QStringLiteral("Статус:")), 0, 0);
    left->addWidget(status, 0, 1);
    auto* baseLabel = new QLabel(QStringLiteral("ИБ:"));
    baseLabel->setBuddy(BaseCB);
    left->addWidget(baseLabel, 1, 0);
    left->addWidget(BaseCB, 1, 1);
    auto* middle = new QVBoxLayout;
    middle->addWidget(kind);
    middle->addWidget(WriteIfReadCB);
    auto* right = new QVBoxLayout;
    right->addWidget(RunBtn);
    right->addWidget(DeleteBtn);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addLayout(left);
    layout->addLayout(middle);
    layout->addLayout(right);

    for (QRadioButton* button : {ReadRB, WriteRB, ReadWriteRB})
        connect(button, &QRadioButton::toggled, this, &TItemDoForm::ApplyKindRule);
    connect(RunBtn, &QPushButton::clicked, this, &TItemDoForm::Run);
    connect(DeleteBtn, &QPushButton::clicked, this, &TItemDoForm::AskDelete);
    ApplyKindRule();
}

void TItemDoForm::Load(const GroupActionItem& item)
{
    // findData gives -1 when no entry carries this id, which is how a deleted exchange is
    // recognised.
    const int index = BaseCB->findData(item.base_id);
    if (index >= 0) {
        BaseCB->setCurrentIndex(index);
    } else {
        // The entry is inserted without data, and HasExchange tells it from a real exchange by
        // exactly that. Giving it an id would make the row storable.
        BaseCB->insertItem(0, kDeleted);
        BaseCB->setCurrentIndex(0);
    }
    // A kind the list does not know chooses none of the three.
    for (QRadioButton* button : {ReadRB, WriteRB, ReadWriteRB})
        button->setAutoExclusive(false);
    // An auto-exclusive button refuses to be unchecked while it is the checked one. With
    // exclusivity left on, an item of Type 5 would keep the constructor's ReadWriteRB checked.
    ReadRB->setChecked(item.Type == 0);
    WriteRB->setChecked(item.Type == 1);
    ReadWriteRB->setChecked(item.Type == 2);
    for (QRadioButton* button : {ReadRB, WriteRB, ReadWriteRB})
        button->setAutoExclusive(true);
    WriteIfReadCB->setChecked(item.WriteIfRead);
    lastDo_ = item.LastDo;
    ApplyKindRule();
}

GroupActionItem TItemDoForm::Item() const
{
    GroupActionItem item;
    item.base_id = BaseCB->currentData().toInt();
    // The codes mirror Load: 0 for a receive, 1 for a send, 2 for whatever remains.
    item.Type = ReadRB->isChecked() ? 0 : WriteRB->isChecked() ? 1 : 2;
    // Read even while the box is disabled, so the tick survives a change of kind.
    item.WriteIfRead = WriteIfReadCB->isChecked();
    item.LastDo = lastDo_;
    return item;
}

bool TItemDoForm::HasExchange() const
{
    return BaseCB->currentData().isValid();
}

void TItemDoForm::ApplyKindRule()
{
    // The condition has a meaning just for the chained job, where a receive comes before the send.
    WriteIfReadCB->setEnabled(ReadWriteRB->isChecked());
}

// A manual start, as the main window's commands make one; nothing is stored.
void TItemDoForm::Run()
{
    if (!HasExchange())
        return;
    TSessionCommand command{.Kind = TSessionCommandKind::Receive, .Id = BaseCB->currentData().toInt()};
    if (WriteRB->isChecked()) {
        command.Kind = TSessionCommandKind::Send;
    } else if (ReadWriteRB->isChecked()) {
        command.Kind = TSessionCommandKind::ReceiveThenSend;
        command.SendOnlyIfReceived = WriteIfReadCB->isChecked();
    } else if (!ReadRB->isChecked()) {
        return;
    }
    RunSessionCommand(session_, command, this, QStringLiteral("Настройка группового действия"));
}

void TItemDoForm::AskDelete()
{
    if (Dialogs::Ask(this, QStringLiteral("Подтверждение"),
                     QStringLiteral("При нажатии кнопки \"Да\" будет удалена данная настройка."))
        == TAnswer::Yes)
        Q_EMIT DeleteRequested(this);
}
