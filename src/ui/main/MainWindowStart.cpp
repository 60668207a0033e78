#include "ui/main/MainWindowStart.h"

#include "core/session/ProgramSession.h"
#include "ui/main/TMainForm.h"
#include "ui/tray/TTrayIcon.h"

std::unique_ptr<TMainForm> OpenMainWindow(TProgramSession& session, bool askedHidden)
{
    auto window = std::make_unique<TMainForm>(session);
    // The icon first: whether a hidden start can go to the tray depends on it.
    window->Tray().SetTrayIcon(TTrayOperation::Add);
    if (askedHidden || session.Locked()) {
        if (!window->TrayAvailable())
            window->showMinimized();
    } else {
        window->show();
    }
    return window;
}
