#pragma once

#include "core/engine/jobs/DialUp.h"
#include "core/engine/jobs/JobDirection.h"

#include <QString>
#include <QStringList>
#include <exception>

class TJobContext;
struct ExchangeSettings;

// Steps the receive and the send job share.

// The job's code list: BaseCode followed by a blank, split at every ",", each
// piece trimmed. So an empty BaseCode gives one empty code, and the list has
// more than one entry exactly when BaseCode holds a comma.
QStringList JobCodeList(const QString& baseCode);

// Deletes the infobase's stop file when it exists (a run cut off may have
// left it; a receive that freed the infobase removes its own), with the
// detail line naming it.
void RemoveStopFile(TJobContext& job, const QString& infobaseFolder);

// False, after the error line, when the infobase folder does not exist.
bool CheckInfobaseFolder(TJobContext& job, const QString& infobaseFolder);

// Announces and runs the Configurator in batch mode for the exchange with
// the parameter file; gives RunConfigurator's result.
int RunExchangeConfigurator(TJobContext& job, const ExchangeSettings& exchange, const QString& parameterFile);

// The text of an exception for the history: ours carry UTF-8.
QString ExceptionText(const std::exception& error);

// Runs a transport step and then hangs up the dial-up connection when the
// exchange asks for it, however the step ended, an exception included.
template <class Step>
auto RunTransportStep(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction, Step&& step)
{
    try {
        auto result = step();
        HangUpConnection(job, exchange, direction);
        return result;
    } catch (...) {
        HangUpConnection(job, exchange, direction);
        throw;
    }
}
