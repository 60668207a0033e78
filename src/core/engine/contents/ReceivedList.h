#pragma once

#include <QString>

class TJobContext;
class TSettingsDatabase;

// "InjFileList.txt": the list of injected files one side has received from
// the other, so that the sender leaves out what the receiver has.

// Adds the list of the exchange's file_shot2 rows to the archive, also when
// there are none (an empty entry). The text is in the program's CodePage.
// Throws TContentsError when the archive cannot be opened or saved (then it
// is left as it was), TStorageError on a database failure.
void WriteReceivedList(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                       const QString& password);

// Reads the peer's list from the archive into file_shot and deletes the
// entry, so that the Configurator never sees it. A line that does not read
// is an error line naming it; the other lines are kept. A password that does
// not open the entry is an error line and the entry stays. A missing archive
// gives nothing. Throws TContentsError when the archive cannot be opened or
// saved, TStorageError on a database failure.
void ReadReceivedList(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                      const QString& password);
