#include "main/MainWindowStart.h"

#include "app/CommandLine.h"
#include "app/TAppCore.h"
#include "main/TMainForm.h"

std::unique_ptr<TMainForm> OpenMainWindow(TAppCore& core, const QStringList& parameters)
{
    auto window = std::make_unique<TMainForm>(core);
    if (HasSwitch(parameters, QStringLiteral("HIDE")) || core.Locked()) {
        if (!window->TrayAvailable())
            window->showMinimized();
    } else {
        window->show();
    }
    return window;
}
