#include "core/engine/jobs/SuccessBalloon.h"

#include "core/engine/jobs/JobHost.h"
#include "core/storage/ProgramSettings.h"
#include "platform/Clock.h"

void ShowSuccessBalloon(TJobHost& host, const QString& doneText)
{
    if (!host.Settings().ShowInTray())
        return;
    const QString text = Clock().Now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral("\r\n")
                         + doneText;
    OnMainThread(host.MainThreadObject(), [&] {
        host.ShowBalloon(text, QStringLiteral("Кворвандел"), 60, TBalloonKind::Information);
    });
}
