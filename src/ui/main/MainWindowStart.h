#pragma once

#include <QStringList>
#include <memory>

class TAppCore;
class TMainForm;

// The window step of the desktop start, after the core is created and the
// settings are read: the main window with its lists filled, shown at once
// unless the start asks for it hidden (the switch "HIDE") or the program is
// locked. A hidden window goes to the tray; while there is none it starts
// minimised, so that the user can always reach it.
std::unique_ptr<TMainForm> OpenMainWindow(TAppCore& core, const QStringList& parameters);
