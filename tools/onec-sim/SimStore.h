#pragma once

#include <QMap>
#include <QString>

// The simulated infobase's data: records "key=value", one per line, UTF-8, in
// "onec-sim.data" of the infobase folder. Exchange archives carry the whole
// set; loading one merges it (new keys are added, known keys take the value).
inline constexpr const char* SimStoreFileName = "onec-sim.data";

using TSimRecords = QMap<QString, QString>;

TSimRecords ParseRecords(const QByteArray& text);
QByteArray FormatRecords(const TSimRecords& records);

TSimRecords LoadStore(const QString& folder);
// Written to a temporary file and renamed into place.
bool SaveStore(const QString& folder, const TSimRecords& records);
