#pragma once

#include <QTimeEdit>

// A time field that takes digits from the first click, as a time picker
// does: a click selects the part (hours, minutes, seconds) under the mouse,
// so that the digits typed next replace it. Qt's own field only places the
// cursor there and drops a digit that would make the part too long.
class TTimePicker : public QTimeEdit {
    Q_OBJECT
public:
    explicit TTimePicker(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
