#pragma once

#include <QString>

class TSettingsDatabase;

// The archive the mail receive of a one-code exchange saved last (the
// column RecMailFile). The letter is deleted from the server before the
// Configurator loads the archive; a run cut off in between finds the archive
// on disk by this name at its next run, since no letter tells it any more.
void RememberReceivedMailFile(TSettingsDatabase& db, int exchangeId, const QString& path);
QString ReceivedMailFile(TSettingsDatabase& db, int exchangeId);
