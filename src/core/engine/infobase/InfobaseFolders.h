#pragma once

#include "core/engine/wine/WineSetup.h"

#include <QString>
#include <QStringList>
#include <optional>

class TOneCRegistry;
class TProgramSettings;

// The infobase folders 1C:Enterprise 7.7 has registered: the value names of
// its "Titles" key (each an infobase path) cut to their folder part, sorted.
QStringList KnownInfobaseFolders(const TOneCRegistry& registry);

// Where the infobases 1C knows are registered: the Wine prefix of a Windows
// Configurator, else the program's own store. Taken from the settings on the
// thread that owns them, read on any.
struct TKnownInfobasesSource {
    std::optional<TWineSetup> Wine;
};
TKnownInfobasesSource KnownInfobasesSourceFor(const TProgramSettings& settings);
// The folders registered there, as Linux paths, sorted. Starts Wine for a
// prefix: call it off the main thread.
QStringList KnownInfobaseFolders(const TKnownInfobasesSource& source);

// The storage format of the infobase in folder: "DBF" when "1Cv7.DD" is
// there, else "SQL" when "1Cv7.DDS" is, else "??".
QString DetectInfobaseFormat(const QString& folder);
