/*
 * Sends a balloon to the desktop's notification service as an asynchronous D-Bus call. Notify
 * builds the message from the kind, the title and the escaped text, and a watcher waits for the
 * reply; an error reply sends the same balloon to TStandardErrorNotifier.
 */
#include "ui/tray/TDesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The urgency hint: 0 low, 1 normal, 2 critical.
uchar Urgency(TBalloonKind kind)
{
    return kind == TBalloonKind::Error ? 2 : 1;
}

QString IconName(TBalloonKind kind)
{
    switch (kind) {
    case TBalloonKind::Warning:
        return QStringLiteral("dialog-warning");
    case TBalloonKind::Error:
        return QStringLiteral("dialog-error");
    case TBalloonKind::Information:
        return QStringLiteral("dialog-information");
    case TBalloonKind::None:
        break;
    }
    return {};
}

} // namespace

TDesktopNotifications::TDesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus))
{
}

QString TDesktopNotifications::Body(const QString& text)
{
    // toHtmlEscaped also encodes double quotes, which the next step restores. A literal "&quot;"
    // in the text survives, because its ampersand has already become "&amp;".
    QString body = text.toHtmlEscaped();
    body.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return body;
}

void TDesktopNotifications::Notify(const QString& text, const QString& title, int timeout, TBalloonKind kind)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    // The service expects the urgency as a D-Bus byte; Urgency returns uchar for that, since an
    // int would be sent as a 32-bit number.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(Urgency(kind)));
    // Order and exact types form the call's signature, hence 0u and qint32. The 0 means that no
    // earlier notification is replaced, and the timeout goes from seconds to milliseconds: 5
    // becomes 5000.
    call << QStringLiteral("Кворвандел") << 0u << IconName(kind) << title << Body(text) << QStringList() << hints
         << qint32(timeout * 1000);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // The reply comes after Notify has returned, so the lambda keeps copies. It passes on the
    // original text, not the escaped body.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [text, title, kind](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            TStandardErrorNotifier().ShowBalloon(text, title, 0, kind);
    });
}
