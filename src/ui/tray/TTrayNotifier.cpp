/*
 * Picks one outlet for each balloon: the tray icon while it is shown, otherwise the desktop's
 * notification service.
 */
#include "ui/tray/TTrayNotifier.h"

#include "ui/tray/TTrayIcon.h"

namespace {

QSystemTrayIcon::MessageIcon TrayKind(TBalloonKind kind)
{
    switch (kind) {
    case TBalloonKind::Information:
        return QSystemTrayIcon::Information;
    case TBalloonKind::Warning:
        return QSystemTrayIcon::Warning;
    case TBalloonKind::Error:
        return QSystemTrayIcon::Critical;
    case TBalloonKind::None:
        break;
    }
    return QSystemTrayIcon::NoIcon;
}

} // namespace

TTrayNotifier::TTrayNotifier(TTrayIcon& tray, QDBusConnection bus) : tray_(&tray), desktop_(std::move(bus)) {}

void TTrayNotifier::ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind)
{
    // The QPointer turns null when the icon is destroyed, so the notifier may outlive it.
    if (tray_ && tray_->IsShown()) {
        QString flat = text;
        flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // showMessage takes milliseconds, so 10 becomes 10000. Notify below does its own
        // conversion and gets the seconds, and the text with its CR LF, unchanged.
        tray_->Icon().showMessage(title, flat, TrayKind(kind), timeout * 1000);
        return;
    }
    desktop_.Notify(text, title, timeout, kind);
}
