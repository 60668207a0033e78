/*
 * Shows one schedule entry as a row of controls and turns the controls back into an entry. Load()
 * spreads a ScheduleEntry over the widgets, window_ and unknownDay_, and Entry() collects the same
 * parts again. Two rule methods keep the row consistent: the chosen day mode decides which time
 * fields are visible, the chosen action which options are enabled. Running goes to the session as
 * a command, while deletion is only requested by a signal.
 */
#include "ui/schedule/ScheduleRow.h"

#include "ui/common/Dialogs.h"
#include "ui/common/NumberFields.h"
#include "ui/common/SessionCalls.h"
#include "ui/common/TimePicker.h"
#include "ui/schedule/TTimeBorderForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Index of the last item in DayCB and also the Day value stored for it: 0 to 6 are the weekdays, 7
// is every day, 8 is the interval mode. Reordering the items would change the meaning of stored
// entries.
constexpr int kEveryNMinutes = 8;

// Sets the object name only; accessible names in this row come from LabelFor() or from the button
// captions.
template <class W>
W* Named(W* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

QLabel* LabelFor(const QString& text, QWidget* field, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

} // namespace

ScheduleRow::ScheduleRow(TProgramSession& session, std::function<int()> exchangeId, QWidget* parent)
    : QFrame(parent), session_(session), exchangeId_(std::move(exchangeId))
{
    setObjectName(QStringLiteral("ScheduleRow"));
    setFrameShape(QFrame::StyledPanel);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* when = new QGroupBox(QStringLiteral("Время запуска"), this);
    DayCB = Named(new QComboBox(when), QStringLiteral("DayCB"));
    DayCB->addItems({QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
                     QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс"), QStringLiteral("Каждый день"),
                     QStringLiteral("Через период")});
    DayCB->setMaxVisibleItems(9);
    // Set before the signal is connected, so the handler does not see it; the rules are applied at
    // the end of the constructor instead.
    DayCB->setCurrentIndex(kEveryNMinutes);
    TimeDTP = Named(new TTimePicker(when), QStringLiteral("TimeDTP"));
    TimeDTP->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    TimeDTP->setTime(QTime::currentTime());
    IntervalSB = Named(new TSpinBox(when), QStringLiteral("IntervalSB"));
    IntervalSB->setRange(1, 10000);
    IntervalSB->setValue(10);
    TimeBorderBtn = Named(new QPushButton(QStringLiteral("Границы времени"), when), QStringLiteral("TimeBorderBtn"));
    TimeBorderBtn->setToolTip(QStringLiteral("Обозначить границы начала и окночания"));
    timeLabel_ = LabelFor(QStringLiteral("Время:"), TimeDTP, when);
    intervalLabel_ = LabelFor(QStringLiteral("Через (мин.):"), IntervalSB, when);
    auto* whenLayout = new QGridLayout(when);
    whenLayout->addWidget(LabelFor(QStringLiteral("Режим:"), DayCB, when), 0, 0);
    whenLayout->addWidget(DayCB, 0, 1);
    whenLayout->addWidget(timeLabel_, 1, 0);
    whenLayout->addWidget(TimeDTP, 1, 1);
    whenLayout->addWidget(intervalLabel_, 2, 0);
    whenLayout->addWidget(IntervalSB, 2, 1);
    whenLayout->addWidget(TimeBorderBtn, 3, 0, 1, 2);

    auto* what = new QGroupBox(QStringLiteral("Действие"), this);
    DRecCB = Named(new QRadioButton(QStringLiteral("Загр."), what), QStringLiteral("DRecCB"));
    DSendCB = Named(new QRadioButton(QStringLiteral("Выгр."), what), QStringLiteral("DSendCB"));
    DAutoCB = Named(new QRadioButton(QStringLiteral("Загр.->Выгр."), what), QStringLiteral("DAutoCB"));
    DAutoCB->setChecked(true);
    WriteIfReadCB = Named(new QCheckBox(QStringLiteral("Выгружать если была загрузка"), what),
                          QStringLiteral("WriteIfReadCB"));
    MergeRSCH = Named(new QCheckBox(QStringLiteral("Совмещенная загр./выгр."), what), QStringLiteral("MergeRSCH"));
    ExecBtn = Named(new QPushButton(QStringLiteral("Выполнить"), this), QStringLiteral("ExecBtn"));
    DelTimeBtn = Named(new QPushButton(QStringLiteral("Удалить"), this), QStringLiteral("DelTimeBtn"));
    TryCountSE = Named(new TSpinBox(this), QStringLiteral("TryCountSE"));
    TryCountSE->setRange(0, 1999999);
    auto* radios = new QHBoxLayout;
    radios->addWidget(DRecCB);
    radios->addWidget(DSendCB);
    radios->addWidget(DAutoCB);
    radios->addStretch();
    auto* whatLayout = new QVBoxLayout(what);
    whatLayout->addLayout(radios);
    whatLayout->addWidget(WriteIfReadCB);
    whatLayout->addWidget(MergeRSCH);

    // Outside the groups: the row's own buttons and its try count.
    auto* tries = new QLabel(QStringLiteral("К-во попыток:"), this);
    tries->setBuddy(TryCountSE);
    TryCountSE->setAccessibleName(tries->text());
    auto* side = new QVBoxLayout;
    side->addWidget(ExecBtn);
    side->addWidget(DelTimeBtn);
    side->addWidget(tries);
    side->addWidget(TryCountSE);

    // Every row lays out alike, whichever mode shows which field.
    when->setFixedWidth(when->sizeHint().width());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(when);
    layout->addWidget(what, 1);
    layout->addLayout(side);

    // An index of -1 comes from Load() showing a day it does not know, and then the remembered
    // number must survive. Any real choice replaces it.
    connect(DayCB, &QComboBox::currentIndexChanged, this, [this] {
        if (DayCB->currentIndex() >= 0)
            unknownDay_ = -1;
        ApplyModeRule();
    });
    for (QRadioButton* action : {DRecCB, DSendCB, DAutoCB})
        connect(action, &QRadioButton::toggled, this, &ScheduleRow::ApplyActionRule);
    connect(TimeBorderBtn, &QPushButton::clicked, this, &ScheduleRow::EditWindow);
    connect(ExecBtn, &QPushButton::clicked, this, &ScheduleRow::RunNow);
    connect(DelTimeBtn, &QPushButton::clicked, this, &ScheduleRow::AskDelete);
    // The starting values were set before the connections, so both rules are applied by hand. The
    // mode rule must come after the group's width was fixed, because a layout leaves hidden fields
    // out of its size hint.
    ApplyActionRule();
    ApplyModeRule();
}

// A day outside 0 to 8 is kept, not replaced: Day 12 leaves the combo box empty and puts 12 into
// unknownDay_, and Entry() returns 12 until the user picks a mode.
void ScheduleRow::Load(const ScheduleEntry& entry)
{
    const bool known = entry.Day >= 0 && entry.Day <= kEveryNMinutes;
    DayCB->setCurrentIndex(known ? entry.Day : -1);
    // Assigned after the index and in both cases, because the combo box sends no signal when its
    // index does not change.
    unknownDay_ = known ? -1 : entry.Day;
    TimeDTP->setTime(entry.Time.Time());
    IntervalSB->setValue(entry.Interval);
    (entry.Type == 0 ? DRecCB : entry.Type == 1 ? DSendCB : DAutoCB)->setChecked(true);
    WriteIfReadCB->setChecked(entry.WriteIfRead);
    TryCountSE->setValue(entry.try_count);
    // Only "y" counts as on; any other text reads as off.
    window_.TimeBorder = entry.TimeBorder == QLatin1String("y");
    window_.From = entry.TimeBorderFrom.Time();
    window_.To = entry.TimeBorderTo.Time();
    window_.DaysBorder = entry.DaysBorder;
    window_.PrecTime = entry.PrecTime == QLatin1String("y");
    MergeRSCH->setChecked(entry.MergeRC == QLatin1String("y"));
    // Applied explicitly, since setting a control to the value it already has fires no signal.
    ApplyActionRule();
    ApplyModeRule();
}

ScheduleEntry ScheduleRow::Entry() const
{
    ScheduleEntry entry;
    entry.Day = DayCB->currentIndex() >= 0 ? DayCB->currentIndex() : unknownDay_;
    entry.Time = TMoment::FromTime(TimeDTP->time());
    // Mirrors Load(): 0 and 1 stand for the first two buttons, and 2 is written for DAutoCB.
    entry.Type = DRecCB->isChecked() ? 0 : DSendCB->isChecked() ? 1 : 2;
    // Read even while the checkbox is disabled, so the option is not lost when the action is
    // switched. The hidden time or interval is kept in the same way.
    entry.WriteIfRead = WriteIfReadCB->isChecked();
    entry.Interval = IntervalSB->value();
    entry.try_count = TryCountSE->value();
    entry.TimeBorder = window_.TimeBorder ? QStringLiteral("y") : QStringLiteral("n");
    entry.TimeBorderFrom = TMoment::FromTime(window_.From);
    entry.TimeBorderTo = TMoment::FromTime(window_.To);
    entry.MergeRC = MergeRSCH->isChecked() ? QStringLiteral("y") : QStringLiteral("n");
    entry.DaysBorder = window_.DaysBorder;
    entry.PrecTime = window_.PrecTime ? QStringLiteral("y") : QStringLiteral("n");
    return entry;
}

void ScheduleRow::SetRunnable(bool runnable)
{
    ExecBtn->setEnabled(runnable);
}

void ScheduleRow::ApplyModeRule()
{
    // An unknown day has index -1 and so counts as a clock-time mode: the time field is shown, the
    // interval and the borders button are hidden.
    const bool everyNMinutes = DayCB->currentIndex() == kEveryNMinutes;
    timeLabel_->setVisible(!everyNMinutes);
    TimeDTP->setVisible(!everyNMinutes);
    intervalLabel_->setVisible(everyNMinutes);
    IntervalSB->setVisible(everyNMinutes);
    TimeBorderBtn->setVisible(everyNMinutes);
}

// Both options concern a receive followed by a send, so they are locked for a single action. Their
// ticks stay as they are.
void ScheduleRow::ApplyActionRule()
{
    const bool chained = DAutoCB->isChecked();
    WriteIfReadCB->setEnabled(chained);
    MergeRSCH->setEnabled(chained);
}

void ScheduleRow::EditWindow()
{
    // The borders have no controls in the row itself; window_ holds them between Load() and
    // Entry().
    EditTimeBorders(this, window_);
}

void ScheduleRow::RunNow()
{
    // Asked at the moment of the click, because the id may differ from the one at construction. A
    // negative id means there is no exchange to run.
    const int id = exchangeId_();
    if (id < 0)
        return;
    // Starts as a plain receive, which is already right for DRecCB; the branches change it for the
    // other two actions. The command reflects the buttons as shown, while day, time and interval
    // play no part.
    TSessionCommand command{.Kind = TSessionCommandKind::Receive, .Id = id};
    if (DSendCB->isChecked()) {
        command.Kind = TSessionCommandKind::Send;
    } else if (!DRecCB->isChecked()) {
        command.Kind = TSessionCommandKind::ReceiveThenSend;
        command.SendOnlyIfReceived = WriteIfReadCB->isChecked();
    }
    RunSessionCommand(session_, command, this, QStringLiteral("Настройка обмена"));
}

// The row does not remove itself: after a Yes it passes its own pointer to whoever listens, and
// any other answer changes nothing.
void ScheduleRow::AskDelete()
{
    if (Dialogs::Ask(this, QStringLiteral("Удаление"),
                     QStringLiteral("При нажатии кнопки \"Да\" будет удалена данная настройка."))
        == TAnswer::Yes)
        Q_EMIT DeleteRequested(this);
}
