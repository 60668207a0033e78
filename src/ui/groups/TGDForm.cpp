#include "ui/groups/TGDForm.h"

#include "core/session/ProgramSession.h"
#include "core/session/RecordStore.h"
#include "core/storage/StorageError.h"
#include "ui/common/DialogConduct.h"
#include "ui/common/Dialogs.h"
#include "ui/common/NumberFields.h"
#include "ui/common/SessionCalls.h"
#include "ui/common/SettingsSave.h"
#include "ui/common/TimePicker.h"
#include "ui/groups/TItemDoForm.h"
#include "ui/help/THelpForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Настройка группового действия");

// Hands back the pointer with its concrete type, so a widget can be created, named and assigned in
// one expression.
template <class W>
W* Named(W* widget, const QString& objectName, const QString& accessibleName)
{
    widget->setObjectName(objectName);
    widget->setAccessibleName(accessibleName);
    return widget;
}

QSpinBox* Number(const QString& name, const QString& caption, int low, int high)
{
    auto* spin = Named(new TSpinBox, name, caption);
    spin->setRange(low, high);
    return spin;
}

QLabel* Buddy(const QString& caption, QWidget* field)
{
    auto* label = new QLabel(caption);
    label->setBuddy(field);
    return label;
}

// A scrolling list of rows stacked from the top.
QScrollArea* RowList(const QString& name, const QString& caption, QVBoxLayout*& rows)
{
    auto* area = Named(new QScrollArea, name, caption);
    // Lets the inner widget grow with the viewport; without it the trailing stretch would have no
    // spare height to take up.
    area->setWidgetResizable(true);
    auto* inner = new QWidget;
    rows = new QVBoxLayout(inner);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(2);
    // The stretch stays the last layout item for good: it pushes the rows to the top, and AddRow
    // counts on it when choosing the insert position.
    rows->addStretch();
    area->setWidget(inner);
    area->setMinimumHeight(150);
    return area;
}

} // namespace

TGDForm::TGDForm(TProgramSession& session, QWidget* parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("TGDForm"));
    save_ = new TSettingsSave(*this, session_.Records());
    setWindowTitle(kTitle);
    setAccessibleName(kTitle);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    NameEdit = Named(new QLineEdit, QStringLiteral("NameEdit"), QStringLiteral("Наимменование:"));
    AutoCB = Named(new QCheckBox(QStringLiteral("Запускать по расписанию")), QStringLiteral("AutoCB"),
                   QStringLiteral("Запускать по расписанию"));
    TypeCB = Named(new QComboBox, QStringLiteral("TypeCB"), QStringLiteral("Режим:"));
    TypeCB->addItems({QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
                      QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс"), QStringLiteral("Каждый день"),
                      QStringLiteral("Через период")});
    TimeTE = Named(new TTimePicker, QStringLiteral("TimeTE"), QStringLiteral("Время:"));
    TimeTE->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    TimeLabel = Buddy(QStringLiteral("Время:"), TimeTE);
    IntervalSE = Number(QStringLiteral("IntervalSE"), QStringLiteral("Через (мин.):"), 3, 10000);
    IntervalLabel = Buddy(QStringLiteral("Через (мин.):"), IntervalSE);
    auto* typeLabel = Buddy(QStringLiteral("Режим:"), TypeCB);

    auto* conditions = Named(new QGroupBox(QStringLiteral("Условия")), QStringLiteral("CondGB"), QStringLiteral("Условия"));
    CondAddBtn = Named(new QPushButton(QStringLiteral("Добавить")), QStringLiteral("CondAddBtn"),
                       QStringLiteral("Добавить условие"));
    Period1SE = Number(QStringLiteral("Period1SE"), QStringLiteral("Период опроса (сек.):"), 10, 99999999);
    auto* condTop = new QHBoxLayout;
    condTop->addWidget(CondAddBtn);
    condTop->addStretch();
    condTop->addWidget(Buddy(QStringLiteral("Период опроса (сек.):"), Period1SE));
    condTop->addWidget(Period1SE);
    auto* condLayout = new QVBoxLayout(conditions);
    condLayout->addLayout(condTop);
    condLayout->addWidget(RowList(QStringLiteral("CondList"), QStringLiteral("Список условий"), CondRows), 1);

    auto* actions = Named(new QGroupBox(QStringLiteral("Действия")), QStringLiteral("ActGB"), QStringLiteral("Действия"));
    ActAddBtn = Named(new QPushButton(QStringLiteral("Добавить")), QStringLiteral("ActAddBtn"),
                      QStringLiteral("Добавить действие"));
    Period2SE = Number(QStringLiteral("Period2SE"), QStringLiteral("Таймаут ожидания условий (мин.):"), 2, 99999999);
    auto* actTop = new QHBoxLayout;
    actTop->addWidget(ActAddBtn);
    actTop->addStretch();
    actTop->addWidget(Buddy(QStringLiteral("Таймаут ожидания условий (мин.):"), Period2SE));
    actTop->addWidget(Period2SE);
    auto* actLayout = new QVBoxLayout(actions);
    actLayout->addLayout(actTop);
    actLayout->addWidget(RowList(QStringLiteral("ActList"), QStringLiteral("Список действий"), ActRows), 1);

    OkBtn = Named(new QPushButton(QStringLiteral("Ok")), QStringLiteral("OkBtn"), QStringLiteral("Ok"));
    OkBtn->setToolTip(QStringLiteral("Ctrl+Enter"));
    CancelBtn = Named(new QPushButton(QStringLiteral("Отменить")), QStringLiteral("CancelBtn"),
                      QStringLiteral("Отменить"));
    CancelBtn->setToolTip(QStringLiteral("Esc"));
    auto* help = Named(new QLabel(QStringLiteral("<a href=\"help\">Помощь</a>")), QStringLiteral("HelpLabel"),
                       QStringLiteral("Помощь"));

    auto* head = new QGridLayout;
    head->addWidget(Buddy(QStringLiteral("Наимменование:"), NameEdit), 0, 0);
    head->addWidget(NameEdit, 0, 1, 1, 4);
    head->addWidget(AutoCB, 1, 0, 1, 2);
    head->addWidget(typeLabel, 2, 0);
    head->addWidget(TypeCB, 2, 1);
    // The time and the interval share one place; the mode shows one of them.
    head->addWidget(TimeLabel, 2, 2);
    head->addWidget(TimeTE, 2, 3);
    head->addWidget(IntervalLabel, 2, 2);
    head->addWidget(IntervalSE, 2, 3);
    head->setColumnStretch(4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(conditions, 1);
    layout->addWidget(actions, 1);
    layout->addLayout(buttons);

    connect(AutoCB, &QCheckBox::toggled, this, &TGDForm::ApplyScheduleRules);
    connect(TypeCB, &QComboBox::currentIndexChanged, this, &TGDForm::ApplyScheduleRules);
    connect(CondAddBtn, &QPushButton::clicked, this, [this] { ScrollIntoView(*AddRow(false, nullptr)); });
    connect(ActAddBtn, &QPushButton::clicked, this, [this] { ScrollIntoView(*AddRow(true, nullptr)); });
    connect(OkBtn, &QPushButton::clicked, this, &TGDForm::Confirm);
    EnableWhileLinked(session_, *OkBtn);
    connect(CancelBtn, &QPushButton::clicked, this, &TGDForm::reject);
    connect(help, &QLabel::linkActivated, this, &TGDForm::ShowHelp);
    SetUpDialog(*this, [this] { Confirm(); });
    resize(QSize(720, 600).expandedTo(sizeHint()));
}

bool TGDForm::Prepare()
{
    try {
        exchanges_ = session_.Records().ListExchanges();
    } catch (const TStorageError& error) {
        Dialogs::Error(this, kTitle, error.Message());
        return false;
    }
    return true;
}

// False means either that the exchange list could not be read or that the user cancelled; only the
// first has already shown an error.
bool TGDForm::NewGroupAction()
{
    if (!Prepare())
        return false;
    id_ = -1;
    GroupAction g;
    g.Auto = false;
    g.type = 8;
    g.Interval = 10;
    g.time = TMoment::FromTime(QTime(14, 19, 8));
    g.Period1 = 60;
    g.Period2 = 10;
    // Values starts from loaded_, so the defaults have to be placed there as well as in the
    // controls.
    loaded_ = g;
    Put(g);
    return exec() == QDialog::Accepted;
}

bool TGDForm::EditGroupAction(int id)
{
    if (!Prepare())
        return false;
    std::optional<TGroupActionRecord> stored;
    try {
        stored = session_.Records().LoadGroupAction(id);
    } catch (const TStorageError& error) {
        Dialogs::Error(this, kTitle, error.Message());
        return false;
    }
    if (!stored)
        return false;
    id_ = id;
    loaded_ = stored->Action;
    Put(loaded_);
    for (const GroupActionItem& item : std::as_const(stored->Items))
        AddRow(item.ItemType, &item);
    return exec() == QDialog::Accepted;
}

void TGDForm::Put(const GroupAction& g)
{
    NameEdit->setText(g.name);
    AutoCB->setChecked(g.Auto);
    // A type outside the list selects nothing. With nine entries, a stored 12 gives index -1, and
    // Values then keeps the 12 unless the user picks a mode.
    TypeCB->setCurrentIndex(g.type >= 0 && g.type < TypeCB->count() ? g.type : -1);
    TimeTE->setTime(g.time.Time());
    IntervalSE->setValue(g.Interval);
    Period1SE->setValue(g.Period1);
    Period2SE->setValue(g.Period2);
    // Called directly because setters that change nothing emit no signal: with the box unchecked
    // and type 0, neither connected rule would run.
    ApplyScheduleRules();
}

// Starts from the loaded record so that fields without a control, such as Start and LastDo,
// survive an edit.
GroupAction TGDForm::Values() const
{
    GroupAction g = loaded_;
    g.name = NameEdit->text();
    g.Auto = AutoCB->isChecked();
    if (TypeCB->currentIndex() >= 0)
        g.type = TypeCB->currentIndex();
    g.time = TMoment::FromTime(TimeTE->time());
    g.Interval = IntervalSE->value();
    g.Period1 = Period1SE->value();
    g.Period2 = Period2SE->value();
    return g;
}

// The switch decides whether the schedule controls are enabled, the mode decides which pair is
// visible. The two are independent, so the mode's own field stays visible but disabled while the
// switch is off.
void TGDForm::ApplyScheduleRules()
{
    const bool automatic = AutoCB->isChecked();
    // The list type is spelled out because the controls are of different classes and a plain
    // braced list would have no common type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{TypeCB, TimeLabel, TimeTE, IntervalLabel, IntervalSE})
        w->setEnabled(automatic);
    const bool interval = TypeCB->currentIndex() == 8;
    TimeLabel->setVisible(!interval);
    TimeTE->setVisible(!interval);
    IntervalLabel->setVisible(interval);
    IntervalSE->setVisible(interval);
}

TItemDoForm* TGDForm::AddRow(bool action, const GroupActionItem* item)
{
    QVBoxLayout* rows = action ? ActRows : CondRows;
    auto* row = new TItemDoForm(session_, exchanges_, id_ != -1, rows->parentWidget());
    if (item)
        row->Load(*item);
    rows->insertWidget(rows->count() - 1, row);
    (action ? actions_ : conditions_).append(row);
    // Queued: the row goes only after its own click is over.
    connect(row, &TItemDoForm::DeleteRequested, this, &TGDForm::RemoveRow, Qt::QueuedConnection);
    return row;
}

void TGDForm::RemoveRow(TItemDoForm* row)
{
    // A row belongs to one list only, so the second is searched only if the first lacks it. A
    // repeated request for a row already removed finds it in neither and deletes nothing.
    if (conditions_.removeOne(row) || actions_.removeOne(row))
        delete row;
}

// Every row must name an exchange: a row of a deleted exchange (or one made
// while there was none) would otherwise run nothing or another exchange.
// The action and its items go in one transaction: a failure changes nothing,
// says why and leaves the editor open.
void TGDForm::Confirm()
{
    // Ctrl+Enter confirms only what a click on Ok could.
    if (save_->Running() || !OkBtn->isEnabled())
        return;
    QList<GroupActionItem> conditions;
    QList<GroupActionItem> actions;
    for (const auto& [rows, items] : {std::pair{&conditions_, &conditions}, std::pair{&actions_, &actions}}) {
        for (TItemDoForm* row : *rows) {
            if (!row->HasExchange()) {
                Dialogs::Warn(this, kTitle,
                              QStringLiteral("В строке %1 не выбрана ИБ (ИБ удалена или отсутствует). "
                                             "Выберите ИБ или удалите строку.")
                                  .arg(QStringLiteral("%1 списка \"%2\"")
                                           .arg(rows->indexOf(row) + 1)
                                           .arg(rows == &conditions_ ? QStringLiteral("Условия")
                                                                     : QStringLiteral("Действия"))));
                return;
            }
            *items << row->Item();
        }
    }
    GroupAction g = Values();
    if (id_ < 0)
        g.Start = g.LastDo = TMoment::FromDateTime(QDateTime::currentDateTime());
    save_->SaveThenAccept(*this, kTitle, QStringLiteral("Ошибка! Настройки группового действия не сохранены."),
                          [this, g, conditions, actions] {
                              id_ = session_.Records().SaveGroupAction(id_, g, conditions, actions);
                          });
}

// Routes any acceptance that arrives through QDialog into the same checks and saving as the Ok
// button, so the dialog cannot close as accepted without storing.
void TGDForm::accept()
{
    Confirm();
}

void TGDForm::ShowHelp()
{
    ShowProgramHelpPage(QStringLiteral("gd.html"), this);
}
