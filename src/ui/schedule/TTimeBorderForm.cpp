/*
 * Builds the dialog that edits a TTimeWindow and moves its values between the struct and the
 * controls. EditTimeBorders is the way in: it puts a form on the stack, calls Fill, runs the
 * dialog modally and copies Window() back only after acceptance. The state of TimeBorderCB decides
 * through ApplyWindowRule whether the other fields can be edited, but it never alters what they
 * hold. Each weekday is stored as a token from "d1" (Monday) to "d7" (Sunday), and Fill and Window
 * must agree on that form.
 */
#include "ui/schedule/TTimeBorderForm.h"

#include "ui/common/DialogConduct.h"
#include "ui/common/TimePicker.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Seconds are displayed because a window may end at 23:59:59, the default To, which "HH:mm" would
// show as 23:59.
QTimeEdit* TimePicker(const QString& name, QWidget* parent)
{
    auto* picker = new TTimePicker(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return picker;
}

} // namespace

TTimeBorderForm::TTimeBorderForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TTimeBorderForm"));
    setWindowTitle(QStringLiteral("Границы времени"));
    // Fixed in size: a title, the system menu and a close button, nothing to enlarge.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint
                   | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    TimeBorderCB = new QCheckBox(QStringLiteral("Выполнять автоообмен только"), this);
    TimeBorderCB->setObjectName(QStringLiteral("TimeBorderCB"));
    FromDTP = TimePicker(QStringLiteral("FromDTP"), this);
    ToDTP = TimePicker(QStringLiteral("ToDTP"), this);
    fromLabel_ = new QLabel(QStringLiteral("Время с:"), this);
    fromLabel_->setBuddy(FromDTP);
    toLabel_ = new QLabel(QStringLiteral("Время по:"), this);
    toLabel_->setBuddy(ToDTP);
    FromDTP->setAccessibleName(fromLabel_->text());
    ToDTP->setAccessibleName(toLabel_->text());

    DaysGB = new QGroupBox(QStringLiteral("Дни недели"), this);
    DaysGB->setObjectName(QStringLiteral("DaysGB"));
    const QString dayNames[7] = {QStringLiteral("Понедельник"), QStringLiteral("Вторник"), QStringLiteral("Среда"),
                                 QStringLiteral("Четверг"), QStringLiteral("Пятница"), QStringLiteral("Суббота"),
                                 QStringLiteral("Воскресенье")};
    auto* days = new QGridLayout(DaysGB);
    // Index i is day i + 1, and the grid fills by columns of four: Monday to Thursday go left,
    // Friday to Sunday right. For i = 5 (Суббота) the box is named D6CB and sits in row 1, column
    // 1.
    for (int i = 0; i < 7; ++i) {
        dayBoxes_[i] = new QCheckBox(dayNames[i], DaysGB);
        dayBoxes_[i]->setObjectName(QStringLiteral("D%1CB").arg(i + 1));
        days->addWidget(dayBoxes_[i], i % 4, i / 4);
    }
    PrecTimeCB = new QCheckBox(QStringLiteral("По точному расписанию"), this);
    PrecTimeCB->setObjectName(QStringLiteral("PrecTimeCB"));

    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setToolTip(QStringLiteral("Ctrl+Enter"));
    auto* cancel = new QPushButton(QStringLiteral("Отменить"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->setToolTip(QStringLiteral("Esc"));
    // Push buttons in a QDialog are auto-default, so a plain Enter in a time field could press one
    // of them and end the dialog.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(TimeBorderCB, &QCheckBox::toggled, this, &TTimeBorderForm::ApplyWindowRule);

    auto* times = new QHBoxLayout;
    times->addWidget(fromLabel_);
    times->addWidget(FromDTP);
    times->addSpacing(12);
    times->addWidget(toLabel_);
    times->addWidget(ToDTP);
    times->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TimeBorderCB);
    layout->addLayout(times);
    layout->addWidget(DaysGB);
    layout->addWidget(PrecTimeCB);
    layout->addStretch();
    layout->addLayout(buttons);
    // The hint is right only once the layout holds every control, so this comes after the layout
    // is built. expandedTo takes the larger value per side: a hint of 300 x 250 gives 325 x 250.
    setFixedSize(sizeHint().expandedTo(QSize(325, 232)));
    SetUpDialog(*this);
    // The box starts unchecked without emitting toggled, so the rule has to be applied by hand
    // once.
    ApplyWindowRule();
}

void TTimeBorderForm::Fill(const TTimeWindow& window)
{
    // setChecked emits toggled only when the state changes, which is why Fill ends with its own
    // call of ApplyWindowRule.
    TimeBorderCB->setChecked(window.TimeBorder);
    FromDTP->setTime(window.From);
    ToDTP->setTime(window.To);
    // Every box is set, so days left from an earlier Fill are cleared. The order of the tokens
    // does not matter, and with one-digit numbers no token is part of another: "d3d1" checks
    // Monday and Wednesday.
    for (int i = 0; i < 7; ++i)
        dayBoxes_[i]->setChecked(window.DaysBorder.contains(QStringLiteral("d%1").arg(i + 1)));
    PrecTimeCB->setChecked(window.PrecTime);
    ApplyWindowRule();
}

TTimeWindow TTimeBorderForm::Window() const
{
    TTimeWindow window;
    window.TimeBorder = TimeBorderCB->isChecked();
    window.From = FromDTP->time();
    window.To = ToDTP->time();
    // A new TTimeWindow starts with all seven days, so without clearing, the checked days would be
    // added to a full list. Monday and Friday give "d1d5"; no checked day gives an empty string.
    window.DaysBorder.clear();
    for (int i = 0; i < 7; ++i)
        if (dayBoxes_[i]->isChecked())
            window.DaysBorder += QStringLiteral("d%1").arg(i + 1);
    window.PrecTime = PrecTimeCB->isChecked();
    return window;
}

void TTimeBorderForm::ApplyWindowRule()
{
    const bool on = TimeBorderCB->isChecked();
    // The list type is spelled out because the pointers are of different classes and no common
    // type could be deduced from them.
    for (QWidget* w : std::initializer_list<QWidget*>{fromLabel_, FromDTP, toLabel_, ToDTP, DaysGB, PrecTimeCB})
        w->setEnabled(on);
}

bool EditTimeBorders(QWidget* parent, TTimeWindow& window)
{
    TTimeBorderForm form(parent);
    form.Fill(window);
    // Cancelling leaves the caller's window untouched, as the form worked on its own copy in the
    // controls.
    if (form.exec() != QDialog::Accepted)
        return false;
    window = form.Window();
    return true;
}
