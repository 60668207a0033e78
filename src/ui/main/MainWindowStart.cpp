#include "main/MainWindowStart.h"

#include "app/CommandLine.h"
#include "app/TAppCore.h"
#include "main/TMainForm.h"
#include "tray/TTrayIcon.h"
#include "tray/TTrayNotifier.h"

#include <QDBusConnection>

std::unique_ptr<TMainForm> OpenMainWindow(TAppCore& core, const QStringList& parameters)
{
    auto window = std::make_unique<TMainForm>(core);
    // The icon first: whether a hidden start can go to the tray depends on it.
    window->Tray().SetTrayIcon(TTrayOperation::Add);
    core.SetNotifier(std::make_unique<TTrayNotifier>(window->Tray(), QDBusConnection::sessionBus()));
    if (HasSwitch(parameters, QStringLiteral("HIDE")) || core.Locked()) {
        if (!window->TrayAvailable())
            window->showMinimized();
    } else {
        window->show();
    }
    return window;
}
