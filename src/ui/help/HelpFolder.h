#pragma once

#include <QString>

// The folder of the help pages: the program folder's "Help/" when it exists
// (an administrator's own pages win), then the installed data folder
// (/usr/share/quorvandel/help for a package), then, in a build that runs from
// its tree, the source tree's help/; the installed folder when none exists.
// An installed build carries no path of the machine it was built on.
QString HelpFolderOf(const QString& programFolder);

// HelpFolderOf(ProgramFolder()).
QString HelpFolder();
