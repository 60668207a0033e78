#include "ui/dialogs/TAuthForm.h"

#include "ui/main/WidgetNames.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The results of done(): QDialog's Rejected and Accepted, and one of ours.
constexpr int kRefused = 2;

} // namespace

const QString TAuthForm::CheckingText = QStringLiteral("Проверка пароля…");

TAuthForm::TAuthForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TAuthForm"));
    // A small prompt: a title and a close button, nothing to minimise or enlarge.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* label = new QLabel(QStringLiteral("Пароль:"), this);
    password_ = Named(new QLineEdit(this), QStringLiteral("PasswordE"), QStringLiteral("Пароль"));
    password_->setEchoMode(QLineEdit::Password);
    // The mask character of the prompt is "#", whatever the style's own is.
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 35;"));
    password_->setMinimumWidth(200);
    label->setBuddy(password_);
    state_ = Named(new QLabel(this), QStringLiteral("StateL"), QStringLiteral("Состояние"));

    ok_ = Named(new QPushButton(QStringLiteral("Ок"), this), QStringLiteral("OkBtn"));
    cancel_ = Named(new QPushButton(QStringLiteral("Отменить"), this), QStringLiteral("CancelBtn"));
    // Enter from any control is "Ок"; Esc is reject.
    ok_->setDefault(true);
    cancel_->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, &TAuthForm::Confirm);
    connect(cancel_, &QPushButton::clicked, this, &TAuthForm::reject);

    auto* field = new QHBoxLayout;
    field->addWidget(label);
    field->addWidget(password_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(state_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TAuthForm::~TAuthForm()
{
    // A check still running finishes first; its answer goes nowhere.
    for (const QPointer<QThread>& worker : workers_)
        if (worker)
            worker->wait();
}

TPromptResult TAuthForm::AskPassword(const QString& caption, QString& text, std::function<bool(const QString&)> check)
{
    setWindowTitle(caption);
    check_ = std::move(check);
    SetChecking(false);
    password_->setText(text);
    password_->selectAll();
    password_->setFocus();
    ok_->setDefault(true);
    // Wide enough for the whole caption beside the title bar's button: the
    // prompt's size follows its field (the layout fixes it to its contents).
    password_->setMinimumWidth(std::max(200, fontMetrics().horizontalAdvance(caption) + 40));
    adjustSize();
    // Centred on the owner, or on the screen when the owner is hidden (a
    // click on the tray icon of a locked program).
    const QWidget* owner = parentWidget();
    const QRect area = owner && owner->isVisible() && !owner->isMinimized() ? owner->frameGeometry()
                                                                             : screen()->availableGeometry();
    move(area.center() - rect().center());
    const int result = exec();
    if (result != QDialog::Rejected)
        text = password_->text();
    // The prompt keeps no password between calls.
    password_->clear();
    SetChecking(false);
    check_ = {};
    switch (result) {
    case QDialog::Accepted:
        return TPromptResult::Confirmed;
    case kRefused:
        return TPromptResult::Refused;
    default:
        return TPromptResult::Cancelled;
    }
}

void TAuthForm::Confirm()
{
    if (checking_)
        return;
    if (!check_) {
        accept();
        return;
    }
    const unsigned round = ++rounds_;
    SetChecking(true);
    checking_ = round;
    QThread* worker = QThread::create([this, round, check = check_, typed = password_->text()] {
        const bool right = check(typed);
        // Queued to the prompt; the prompt waits for its workers before it goes.
        QMetaObject::invokeMethod(this, [this, round, right] { CheckDone(round, right); }, Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    workers_.removeAll(nullptr);
    workers_.append(worker);
    worker->start();
}

void TAuthForm::CheckDone(unsigned round, bool right)
{
    if (round != checking_)
        return;
    SetChecking(false);
    done(right ? QDialog::Accepted : kRefused);
}

void TAuthForm::SetChecking(bool checking)
{
    if (!checking)
        checking_ = 0;
    password_->setEnabled(!checking);
    ok_->setEnabled(!checking);
    state_->setText(checking ? CheckingText : QString());
    if (!checking && isVisible())
        password_->setFocus();
}

void TAuthForm::reject()
{
    // A check still running is dropped with the prompt.
    checking_ = 0;
    QDialog::reject();
}
