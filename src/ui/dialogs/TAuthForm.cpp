#include "dialogs/TAuthForm.h"

#include "main/WidgetNames.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TAuthForm::TAuthForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TAuthForm"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    auto* label = new QLabel(QStringLiteral("Пароль:"), this);
    password_ = Named(new QLineEdit(this), QStringLiteral("PasswordE"), QStringLiteral("Пароль"));
    password_->setEchoMode(QLineEdit::Password);
    // The mask character of the prompt is "#", whatever the style's own is.
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 35;"));
    password_->setMinimumWidth(200);
    label->setBuddy(password_);

    ok_ = Named(new QPushButton(QStringLiteral("Ок"), this), QStringLiteral("OkBtn"));
    cancel_ = Named(new QPushButton(QStringLiteral("Отменить"), this), QStringLiteral("CancelBtn"));
    // Enter from any control is "Ок"; Esc is QDialog's own reject.
    ok_->setDefault(true);
    cancel_->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* field = new QHBoxLayout;
    field->addWidget(label);
    field->addWidget(password_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TAuthForm::AskPassword(const QString& caption, QString& text)
{
    setWindowTitle(caption);
    password_->setText(text);
    password_->selectAll();
    password_->setFocus();
    ok_->setDefault(true);
    // Centred on the owner, or on the screen when the owner is hidden (a
    // click on the tray icon of a locked program).
    adjustSize();
    const QWidget* owner = parentWidget();
    const QRect area = owner && owner->isVisible() && !owner->isMinimized() ? owner->frameGeometry()
                                                                             : screen()->availableGeometry();
    move(area.center() - rect().center());
    const bool confirmed = exec() == QDialog::Accepted;
    if (confirmed)
        text = password_->text();
    // The prompt keeps no password between calls.
    password_->clear();
    return confirmed;
}
