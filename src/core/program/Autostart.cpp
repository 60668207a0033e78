#include "core/program/Autostart.h"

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
    const bool service = IsServiceAutostart();
    if (service)
        state.way = TAutostartWay::AsService;
    const std::optional<QString> exec = ReadAutostartExec();
    if (exec && exec->toLower() == ExpectedAutostartCommand().toLower()) {
        state.way = TAutostartWay::AsProgram;
        state.serviceAlsoEnabled = service;
    }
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
    if (state.on && state.way == TAutostartWay::AsService)
        EnableProgramService();
    else if (!(state.serviceAlsoEnabled && state.on && state.way == TAutostartWay::AsProgram))
        DisableProgramService();
    // Else both were found and "as a program" still stands as the page showed it:
    // the enabled service is the administrator's, and stays until another choice.
}
