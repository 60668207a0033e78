#pragma once

#include <QString>

// "quorvandel --status" and "--check": a look at a program folder that
// changes and creates nothing there. Each writes its report on standard
// output and gives the exit code of the process.

// The last success and the last failure (with its first error line) of every
// exchange and archive task, and what runs now when an instance works the
// folder. 0 when no last run failed, 1 when one did, 3 when the folder or its
// settings database cannot be read.
int ShowStatus(const QString& folder, bool json);

// The settings database and the program settings file, read-only, the path
// to 1C (for a Windows Configurator, what its start under Wine lacks) and
// the folders every exchange and archive task uses: each problem one line. 0 when nothing is wrong, 1 otherwise.
int CheckProgramFolder(const QString& folder);
