#pragma once

#include <memory>

class TProgramSession;
class TMainForm;

// The window step of a start, once the program it shows is there (the
// settings read): the main window with its lists filled, shown at once
// unless the start asks for it hidden (the switch "HIDE") or the program is
// locked. A hidden window goes to the tray; while there is none it starts
// minimised, so that the user can always reach it.
std::unique_ptr<TMainForm> OpenMainWindow(TProgramSession& session, bool askedHidden);
