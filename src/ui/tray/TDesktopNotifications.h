#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>

// Balloons for a desktop without a tray: the notification service of the
// session (org.freedesktop.Notifications) over D-Bus. The call is asynchronous,
// so a slow or missing service never holds the main thread; when the service
// cannot be reached the balloon goes to standard error instead of being lost.
class TDesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    void Notify(const QString& text, const QString& title, int timeout, TBalloonKind kind);

    // The body as the service gets it: CR LF as a line break, and "&", "<",
    // ">" as entities, since services that support body markup would take a
    // name from outside for markup.
    static QString Body(const QString& text);

private:
    QDBusConnection bus_;
};
