#pragma once

#include <QString>
#include <optional>

// The X display Wine's programs get. The program's own when it has one;
// else (a service) a private Xvfb, started once, reachable only with a cookie
// of the program's own (an Xauthority file, mode 0600, in the program
// folder), which ends when the program ends, however it ends.
struct TWineDisplay {
    QString Display;
    QString Authority;   // XAUTHORITY, empty for the program's own display
};
std::optional<TWineDisplay> WineDisplay();

// For the check: which display 1C will get; empty when it can get none.
QString DisplayDescription();
