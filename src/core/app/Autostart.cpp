/*
 * Translates the autostart choice of the settings page into an autostart entry and the start type
 * of the service, and back. ReadAutostart knows the entry by comparing it with the command
 * WriteAutostart stores, so both must take it from ExpectedAutostartCommand.
 */
#include "Autostart.h"

#include "app/CommandLine.h"
#include "platform/ServiceUnit.h"
#include "platform/XdgAutostart.h"

#include <QCoreApplication>

QString ExpectedAutostartCommand()
{
    return QuotedExecArgument(QCoreApplication::applicationFilePath()) + QStringLiteral(" /Hide");
}

TAutostartState ReadAutostart()
{
    TAutostartState state;
    if (IsServiceAutostart())
        state.way = TAutostartWay::AsService;
    // Read after the service, so that a matching entry overrides AsService.
    const std::optional<QString> exec = ReadAutostartExec();
    if (exec && exec->toLower() == ExpectedAutostartCommand().toLower())
        state.way = TAutostartWay::AsProgram;
    state.on = state.way != TAutostartWay::None;
    return state;
}

void WriteAutostart(const TAutostartState& state)
{
    // A failure leaves the system as it was: the page shows it at the next start.
    if (state.on && state.way == TAutostartWay::AsProgram)
        WriteAutostartEntry(ExpectedAutostartCommand());
    else
        RemoveAutostartEntry();
    SetServiceStartType(state.on && state.way == TAutostartWay::AsService);
}

int RegisterServiceBySwitch(const QStringList& parameters, const TErrorReporter& report)
{
    // INSTALL wins when both switches are given. Without it the service is removed, so callers
    // test HasServiceSwitch first.
    const TServiceRegistration outcome = HasSwitch(parameters, QStringLiteral("INSTALL")) ? InstallProgramService()
                                                                                        : UninstallProgramService();
    if (!HasSwitch(parameters, QStringLiteral("SILENT")))
        report(outcome.text);
    return outcome.ok ? 0 : 1;
}
