#pragma once

#include "platform/ProcessTable.h"

#include <QList>
#include <QString>

class TProgramSettings;

// The running programs whose command line names the infobase folder with
// "/D", in its Linux form or, for a Windows Configurator, in any drive form
// of the Wine prefix. The infobase's own users (1C sessions, a Configurator)
// and the batch runs of this program alike; never Wine's server or its
// system processes, which name no infobase. None for a folder that does not
// exist.
QList<TProcessEntry> ProcessesOfInfobase(const TProgramSettings& settings, const QString& folder);

// A batch run of this program: its "/@" parameter file lies in the
// program's "TempFiles".
bool IsOurBatchRun(const TProgramSettings& settings, const TProcessEntry& process);

// The batch runs of this program in the infobase, left by this run of the
// program or by one that has ended since.
QList<TProcessEntry> OurConfiguratorsOf(const TProgramSettings& settings, const QString& folder);
