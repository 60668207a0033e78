/*
 * Builds a help label, usable by mouse and by keyboard, which runs the caller's callback when its
 * link is activated.
 */
#include "ui/main/WidgetNames.h"

QLabel* HelpLink(QWidget* parent, const QString& objectName, std::function<void()> open)
{
    auto* link = new QLabel(QStringLiteral("<a href=\"help\">Помощь</a>"), parent);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setFocusPolicy(Qt::TabFocus);
    QObject::connect(link, &QLabel::linkActivated, parent, [open = std::move(open)] { open(); });
    return Named(link, objectName, QStringLiteral("Помощь"));
}
