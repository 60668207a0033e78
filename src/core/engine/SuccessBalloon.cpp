/*
 * Builds the text on the calling thread, so the time shown is taken before any wait for the main
 * thread.
 */
#include "engine/SuccessBalloon.h"

#include "engine/JobHost.h"
#include "platform/Clock.h"
#include "storage/ProgramSettings.h"

void ShowSuccessBalloon(TJobHost& host, const QString& doneText)
{
    if (!host.Settings().ShowInTray())
        return;
    const QString text = Clock().Now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral("\r\n")
                         + doneText;
    // Capturing by reference relies on this call blocking.
    OnMainThread(host.MainThreadObject(), [&] {
        host.ShowBalloon(text, QStringLiteral("Кворвандел"), 60, TBalloonKind::Information);
    });
}
