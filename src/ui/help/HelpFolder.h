#pragma once

#include <QString>

// The folder of the help pages: the program folder's "Help/" when it exists
// (an administrator's own pages win), then the installed data folder
// /usr/share/quorvandel/help, then the source tree's help/ beside the build.
// Gives the first that exists; the installed folder when none does.
QString HelpFolder();
