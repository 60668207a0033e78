#pragma once

#include "platform/Notifier.h"
#include "ui/tray/TDesktopNotifications.h"

#include <QPointer>

class TTrayIcon;

// The desktop's balloons: at the tray icon while it is in a tray; otherwise
// (no tray, or the window already gone) through the desktop's notification
// service. Called on the main thread.
class TTrayNotifier final : public TNotifier {
public:
    TTrayNotifier(TTrayIcon& tray, QDBusConnection bus);

    void ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind) override;

private:
    QPointer<TTrayIcon> tray_;
    TDesktopNotifications desktop_;
};
