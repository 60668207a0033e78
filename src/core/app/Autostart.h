#pragma once

#include "platform/ErrorReport.h"

#include <QString>
#include <QStringList>

// How the program starts by itself: the two option buttons of one group on
// the settings page.
enum class TAutostartWay { None, AsService, AsProgram };

// The three controls of the settings page "Общие". They are not kept in
// "Quorvandel.ini": they mirror the system (the service unit, the user's
// autostart entry) from ReadAutostart to WriteAutostart.
struct TAutostartState {
    bool on = false;                          // "Автоматически запускать программу при старте системы"
    TAutostartWay way = TAutostartWay::None;  // "Как службу" / "Как программу (при входе в систему)"
    // Both kinds were found: "as a program" is shown, and the enabled service
    // stays enabled until the user makes another choice.
    bool serviceAlsoEnabled = false;

    // The option buttons are enabled only while the check box is on.
    bool ChoicesEnabled() const { return on; }
    bool operator==(const TAutostartState&) const = default;
};

// The Exec of the autostart entry: this executable in double quotes and "/Hide".
QString ExpectedAutostartCommand();

// An enabled service reads as "as a service"; an autostart entry whose Exec
// equals the expected command, letter case ignored, as "as a program", which
// wins when both are there. The check box is on when either is.
TAutostartState ReadAutostart();

// The entry is written when the check box and "as a program" are set, and
// removed otherwise. "As a service" registers (where the rights allow) and
// enables the service of this program; another choice disables it, except
// when both kinds were found and "as a program" was kept.
void WriteAutostart(const TAutostartState& state);

// Service mode with "INSTALL" or "UNINSTALL": registers or removes the
// service, reports the outcome unless "SILENT" is given too, and gives the
// exit code of the process (0 on success).
int RegisterServiceBySwitch(const QStringList& parameters, const TErrorReporter& report);
