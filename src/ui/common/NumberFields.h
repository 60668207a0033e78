#pragma once

#include <QSpinBox>
#include <QString>
#include <QValidator>

class QLineEdit;

// A spin box that takes what is typed or pasted as a user means it: blanks
// around the number are dropped, a number beyond the limits is kept while
// typing and clamped to the nearest limit when the editing ends (Tab, Enter,
// Ok), an emptied field becomes the lowest value, and a clamp says so beside
// the field. Qt's own spin box drops the keystroke that leaves the range
// ("400" in a field of 0..365 gives "40") and keeps the old value of an
// emptied field.
class TSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinBox(QWidget* parent = nullptr);

    // What the last clamp said; empty when the typed value was kept.
    const QString& LastNotice() const { return notice_; }

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

private:
    mutable QString notice_;
};

// The ports typed as text (mail and proxy ports): digits only, at most five,
// blanks of a paste trimmed, anything else refused with a note beside the
// field; 0 or a number above 65535 becomes the nearest limit when the editing
// ends. Empty stays allowed: the port is then left to its default.
void MakePortField(QLineEdit& field);

// Shows a short note under the field, as a tool tip, and keeps it as the
// field's "notice" property for automation.
void ShowFieldNotice(QWidget& field, const QString& text);
QString FieldNotice(const QWidget& field);

// Ends the editing of the focused number field in the window, as leaving it
// would: a spin box takes its typed (clamped) value, a port its trimmed text.
// Called before a dialog is confirmed by keys, when the field still has focus.
void FinishEditing(QWidget& window);
