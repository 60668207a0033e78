#pragma once

#include <QString>
#include <optional>

// The current user's XDG autostart entry "Quorvandel.desktop", which the
// desktop starts at logon. Its folder is QUORVANDEL_AUTOSTART_DIR when set,
// else $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.

QString AutostartFolder();
QString AutostartEntryPath();

// `argument` in double quotes as the Exec key wants it, with the characters
// that are special inside the quotes escaped.
QString QuotedExecArgument(const QString& argument);

// The entry's Exec value; none when there is no entry, it cannot be read,
// or the desktop has switched it off (Hidden=true).
std::optional<QString> ReadAutostartExec();

// Writes the entry with this Exec value (temporary file and rename). False
// when it cannot be written.
bool WriteAutostartEntry(const QString& exec);

// Removes the entry; true when none is left.
bool RemoveAutostartEntry();
