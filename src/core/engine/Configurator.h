#pragma once

#include "engine/ConfiguratorVariant.h"

#include <QString>

class TJobContext;

// Key path under HKEY_CURRENT_USER where the 1C program keeps its settings.
extern const QString OneCRegistryRoot;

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

// False, after the error line "Ошибка! 1С не найдено!", when PathTo1C names no file.
bool CheckOneCProgram(TJobContext& job, const QString& category = QString());

// RunConfigurator's result when a Configurator this program started earlier
// (by this run or one that has crashed since) still works in the infobase.
constexpr int ConfiguratorBusy = -2;

// False, after the busy line, while a Configurator this program started (by
// this run or one that has crashed since) still works in the infobase: a job
// asks before it frees the infobase, so that freeing it never ends that run
// nor puts a stop file beside it. A folder where no lock can be made does not
// count as busy.
bool CheckNoConfiguratorRunning(TJobContext& job, const QString& folder);

// Starts the program named by PathTo1C in batch mode, hidden, and waits at
// most timeoutMinutes (0: no limit). Gives RunAndWait's result: the exit code,
// -1 when it could not start, 1 when it was stopped at the time-out; or
// ConfiguratorBusy, without starting anything, while an earlier run still
// holds the infobase (a lock on "QuorvandelConfig.lck" in its folder, which the
// Configurator inherits and keeps for as long as it lives). Writes nothing to
// the history, so the password never reaches it.
int RunConfigurator(TJobContext& job, const QString& folder, const QString& user,
                    const QString& password, const QString& parameterFile, int timeoutMinutes);

// Judges the result of RunConfigurator: anything but 0 is a failure, written
// as "Ошибка! Автоообмен завершен с ошибкой." for a receive and "Ошибка! 1С
// завершила работу с ошибкой." for a send or an archive run; a busy infobase
// is said as such.
bool CheckConfiguratorResult(TJobContext& job, TConfiguratorVariant variant, int result);
