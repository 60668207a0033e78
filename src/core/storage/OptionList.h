#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

// Option lists: the memo texts of lines "name=value", each preceded by CR LF,
// that hold the service and event settings of exchanges and archive tasks.

// True when the first line that contains name has "1" just after "name=".
bool OptionFlag(const QString& text, const QString& name);
// The rest of the first line that contains "name=", from just after "name=",
// trimmed; empty when no line matches.
QString OptionValue(const QString& text, const QString& name);
// CR LF, name, "=", value for every option in order.
QString BuildOptionList(const QList<std::pair<QString, QString>>& options);
// The list with every key of keys set to "0" (and empty for the "Edit" keys).
QString DefaultOptionList(const QStringList& keys);

extern const QStringList kServiceOptionKeys;   // the ten Configurator maintenance options
extern const QStringList kEventOptionKeys;     // the twelve event command options

// One trailing "/" removed, nothing more.
QString StripTrailingBackslash(const QString& path);
// One trailing "/" removed, then one appended: "" becomes "/".
QString WithTrailingSeparator(const QString& path);

// The code list holds a ",".
bool HasSeveralCodes(const QString& codes);
// Pieces at ",", each trimmed; empty text gives an empty list.
QStringList SplitCodes(const QString& codes);
// The recipient of the code at codeIndex: a text without "," is the one
// address of every code; otherwise the address at the code's position (the
// first with one code), trimmed, empty when the list is shorter.
QString AddressForCode(const QString& sendEmail, int codeIndex, bool severalCodes);
