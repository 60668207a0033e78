#pragma once

#include "core/engine/configurator/ConfiguratorVariant.h"

#include <QString>

class TJobContext;

// Reads the Configurator's log of a parameter file (in the CodePage) and
// judges it for the variant: the history gets the log (ShowConfMsg without
// ConfErrOnlyShow) or only its error summary (ConfErrOnlyShow) and the error
// lines. A missing or unreadable log is a failure. A receive with several
// codes goes on (true) after a failed log: its outcome rests on the exit code.
// codeCount is the number of peer codes of the exchange (1 for the archive).
bool CheckConfiguratorLog(TJobContext& job, TConfiguratorVariant variant, const QString& parameterFile,
                          int codeCount);

// The error entries of a log, joined by CR LF: for each exchange error the
// infobase code named by the last "begin" line before it, for the archive
// each unload error. Fields are ";"-separated; missing ones read as empty.
QString ExtractExchangeErrors(const QString& text, TConfiguratorVariant variant);
