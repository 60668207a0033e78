#pragma once

#include "core/engine/configurator/ConfiguratorVariant.h"

#include <QString>

class TJobContext;

// Key path under HKEY_CURRENT_USER where the 1C program keeps its settings.
extern const QString OneCRegistryRoot;
// The placement 1C reads as "minimised" for its Configurator window.
extern const QString MinimizedPlacement;

// The title an infobase folder is registered under when it has none yet:
// every path separator replaced by "_" ("/base/Shop" -> "_base_Shop").
QString InfobaseTitleForFolder(const QString& folder);

// Registers the infobase folder for the Configurator when it is not yet, and
// switches off what would stop an unattended start: the tip of the day (receive
// and send) and, with MinimizeConf, a normal window (only where 1C already
// keeps its window placement). Throws TRegistryError when the store cannot be
// written.
void PrepareOneCRegistry(TJobContext& job, const QString& folder, TConfiguratorVariant variant);

// Puts a value in double quotes so that QProcess::splitCommand gives it back
// as it is: blanks stay inside the argument and a quote inside the value
// cannot end it early and add switches of its own.
QString QuoteArgument(const QString& value);

// "CONFIG /D"folder" /N"user" /P"password" /@"file"", each value quoted with QuoteArgument.
QString ConfiguratorCommandLine(const QString& folder, const QString& user, const QString& password,
                                const QString& parameterFile);

// False, after the error line "Ошибка! 1С не найдено!", when PathTo1C names no
// file; a text that looks like a command ("wine ...") gets a second line
// saying what belongs into the field.
bool CheckOneCProgram(TJobContext& job, const QString& category = QString());

// RunConfigurator's result when a Configurator this program started earlier
// (by this run or one that has crashed since) still works in the infobase.
constexpr int ConfiguratorBusy = -2;
// RunConfigurator's result when Wine or the program could not be started at
// all; the reason has been written.
constexpr int ConfiguratorNotStarted = -3;

// Whether the Configurator has run, so that its log and exit code say something.
bool ConfiguratorRan(int result);

// False, after the busy line, while a Configurator this program started (by
// this run or one that has crashed since) still works in the infobase: a job
// asks before it frees the infobase, so that freeing it never ends that run
// nor puts a stop file beside it. Such runs are known by their command line
// ("/D" naming the folder and "/@" a parameter file of the program's
// "TempFiles"). With timeoutMinutes > 0 one that has run longer than that is
// a leftover of a program killed meanwhile: it is ended, with a line, and
// does not count.
bool CheckNoConfiguratorRunning(TJobContext& job, const QString& folder, int timeoutMinutes = 0);

// Starts the program named by PathTo1C in batch mode, hidden, and waits at
// most timeoutMinutes (0: no limit): a Windows .exe under Wine in its prefix
// (paths in the prefix's Windows form, the locale of CodePage), anything else
// as a Linux program. Its standard error goes to the parameter file's name
// with ".err"; when the run fails, the last lines of it are written. Gives
// the exit code, 1 when it was stopped at the time-out, ConfiguratorBusy
// without starting anything while an earlier run of ours still works in the
// infobase (CheckNoConfiguratorRunning), ConfiguratorNotStarted when it could
// not be started. Never writes the password.
int RunConfigurator(TJobContext& job, const QString& folder, const QString& user,
                    const QString& password, const QString& parameterFile, int timeoutMinutes);

// Judges the result of RunConfigurator: anything but 0 is a failure, written
// as "Ошибка! Автоообмен завершен с ошибкой." for a receive and "Ошибка! 1С
// завершила работу с ошибкой." for a send or an archive run; a busy infobase
// is said as such.
bool CheckConfiguratorResult(TJobContext& job, TConfiguratorVariant variant, int result);
