#pragma once

#include <QString>
#include <QStringList>

// Which peer codes a receive with several codes really loaded, read from the
// Configurator's log. Each code's load begins with a "DistUplBeg" line naming
// it (field 7); an error entry "DistUplErr" before the next code's begin line
// is that code's. Gives, of `withArchive` (the codes whose archive was there
// to load), those not loaded: an error entry of their own, or, when the log as
// a whole lacks the success mark ("DistUplSuc" missing or "DistUplFail"
// present), no begin line at all. A failed log that names none of them fails
// all but those whose own part holds the success mark, since nothing else
// shows which loads went through.
QStringList CodesNotLoaded(const QString& logText, const QStringList& withArchive);

// The codes in double quotes, joined by ", ", for the history.
QString QuotedCodes(const QStringList& codes);
