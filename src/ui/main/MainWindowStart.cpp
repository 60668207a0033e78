#include "main/MainWindowStart.h"

#include "app/CommandLine.h"
#include "main/TMainForm.h"
#include "session/ProgramSession.h"
#include "tray/TTrayIcon.h"

std::unique_ptr<TMainForm> OpenMainWindow(TProgramSession& session, const QStringList& parameters)
{
    auto window = std::make_unique<TMainForm>(session);
    // The icon first: whether a hidden start can go to the tray depends on it.
    window->Tray().SetTrayIcon(TTrayOperation::Add);
    if (HasSwitch(parameters, QStringLiteral("HIDE")) || session.Locked()) {
        if (!window->TrayAvailable())
            window->showMinimized();
    } else {
        window->show();
    }
    return window;
}
