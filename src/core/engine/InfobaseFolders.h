#pragma once

#include <QString>
#include <QStringList>

class TOneCRegistry;

// The infobase folders 1C:Enterprise 7.7 has registered: the value names of
// its "Titles" key (each an infobase path) cut to their folder part, sorted.
QStringList KnownInfobaseFolders(const TOneCRegistry& registry);

// The storage format of the infobase in folder: "DBF" when "1Cv7.DD" is
// there, else "SQL" when "1Cv7.DDS" is, else "??".
QString DetectInfobaseFormat(const QString& folder);
