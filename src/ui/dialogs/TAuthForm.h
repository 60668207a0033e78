#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

// How the password prompt was left.
enum class TPromptResult {
    Cancelled, // "Отменить", Esc or the window's close button
    Confirmed, // "Ок", or Enter from any control; with a check: the check said yes
    Refused,   // with a check: the check said no
};

// The password prompt: "Пароль:" with a field that shows every character as
// "#", and the buttons "Ок" and "Отменить". Created once and reused; the
// caller sets the caption at every call.
class TAuthForm : public QDialog {
    Q_OBJECT
public:
    // The text shown beside the field while a check runs.
    static const QString CheckingText;

    explicit TAuthForm(QWidget* parent = nullptr);
    ~TAuthForm() override;

    // Shows the prompt modally with the caption and the field preset to text,
    // the field having the focus; the field's text into text unless cancelled.
    // With a check, "Ок" runs it on a worker thread (a password hash takes a
    // noticeable part of a second) while the prompt stays responsive with its
    // field and "Ок" disabled; Esc during the check cancels and drops its answer.
    TPromptResult AskPassword(const QString& caption, QString& text,
                              std::function<bool(const QString&)> check = {});

    QLineEdit& PasswordField() { return *password_; }
    QPushButton& OkButton() { return *ok_; }
    QPushButton& CancelButton() { return *cancel_; }
    QLabel& StateLabel() { return *state_; }
    bool Checking() const { return checking_ != 0; }

    // Closes as cancelled; a check still running is dropped.
    void reject() override;

private:
    void Confirm();
    void CheckDone(unsigned round, bool right);
    void SetChecking(bool checking);

    QLineEdit* password_ = nullptr;
    QLabel* state_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::function<bool(const QString&)> check_;
    // The round of the check now running, 0 when none; a late answer of an
    // earlier round is dropped.
    unsigned checking_ = 0;
    unsigned rounds_ = 0;
    QList<QPointer<QThread>> workers_;
};
