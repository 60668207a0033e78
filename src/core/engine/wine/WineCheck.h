#pragma once

#include <QString>

struct TWineSetup;

// What the settings page's "Проверить" says about running 1C under Wine,
// without starting Wine or 1C: the Wine command, the program's launcher, the
// .exe, the prefix and its owner, the drives that show the program's work
// files to 1C, the locale of CodePage and a display. One line a point.
struct TWineCheck {
    bool Ready = false;
    QString Report;
};
TWineCheck CheckWineSetup(const TWineSetup& setup);
