#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// The password prompt: "Пароль:" with a field that shows every character as
// "#", and the buttons "Ок" and "Отменить". Created once and reused; the
// caller sets the caption at every call.
class TAuthForm : public QDialog {
    Q_OBJECT
public:
    explicit TAuthForm(QWidget* parent = nullptr);

    // Shows the prompt modally with the caption and the field preset to text,
    // the field having the focus. True and the field's text in text on "Ок"
    // (or Enter from any control); false, text unchanged, on "Отменить", Esc
    // or the window's close button.
    bool AskPassword(const QString& caption, QString& text);

    QLineEdit& PasswordField() { return *password_; }
    QPushButton& OkButton() { return *ok_; }
    QPushButton& CancelButton() { return *cancel_; }

private:
    QLineEdit* password_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
