#include "ui/common/TimePicker.h"

#include <QLineEdit>
#include <QMouseEvent>

TTimePicker::TTimePicker(QWidget* parent) : QTimeEdit(parent) {}

void TTimePicker::mousePressEvent(QMouseEvent* event)
{
    QTimeEdit::mousePressEvent(event);
    // Not on the arrows, which step the part they already act on.
    if (event->button() == Qt::LeftButton && currentSection() != NoSection &&
        lineEdit()->geometry().contains(event->position().toPoint()))
        setSelectedSection(currentSection());
}
