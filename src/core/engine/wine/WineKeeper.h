#pragma once

#include <QString>

class TJobContext;
struct TWineSetup;

// Gets Wine going in the prefix before a Configurator run: the Wine command,
// the launcher, the prefix's owner and the locale are checked (each failure
// is an error line naming the fix, and false); then, once per prefix for as
// long as the program runs, a keeper of the program's own is started in it.
// The keeper holds Wine's server and system processes (services.exe,
// winedevice.exe, ...) running, so each run starts in a fraction of a second,
// and they start from it, with none of the program's descriptors. A prefix
// never used is created then, after a line saying so, outside any run's
// time-out. job may be null (a look-up for a window): nothing is written then.
bool EnsureWineRunning(TJobContext* job, const TWineSetup& setup);

// The line for a check that failed, or empty when Wine can run in the
// prefix: Wine and the launcher found, the prefix this user's (or not there
// yet, in a folder this user may write), the locale installed.
QString WineSetupProblem(const TWineSetup& setup);

// Wine has made the prefix already (it is not made by the first run).
bool PrefixIsMade(const QString& prefix);

// The line when Wine would refuse the prefix (another user's) or cannot make
// it (its folder closed for writing); empty when it may be used.
QString PrefixOwnerProblem(const QString& prefix);
