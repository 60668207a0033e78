#pragma once

#include <QString>

// The archives of one peer code in the infobase's exchange folders, as 1C
// names them: the incoming "PC/<code>1.zip" and the outgoing "CP/<code>0.zip".
// Every transport and step of a job with several codes uses these names.
QString IncomingCodeFile(const QString& infobaseFolder, const QString& code);
QString OutgoingCodeFile(const QString& infobaseFolder, const QString& code);
