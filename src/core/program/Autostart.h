#pragma once

#include "core/session/AutostartState.h"

#include <QString>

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
