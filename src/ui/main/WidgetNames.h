#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <functional>

// Gives a control its object name (the name tests and automation find it by)
// and its accessible name: the given one, else the button's caption, else
// its hint, so that a screen reader can say what every control is.
template <class W>
W* Named(W* widget, const QString& objectName, const QString& accessibleName = QString())
{
    widget->setObjectName(objectName);
    QString name = accessibleName;
    if constexpr (std::is_base_of_v<QAbstractButton, W>) {
        if (name.isEmpty())
            name = widget->text() == QLatin1String("...") ? QString() : widget->text();
    }
    if (name.isEmpty())
        name = widget->toolTip();
    widget->setAccessibleName(name);
    return widget;
}

// A link "Помощь" that runs `open` when clicked.
QLabel* HelpLink(QWidget* parent, const QString& objectName, std::function<void()> open);
