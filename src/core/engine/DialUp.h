#pragma once

#include "engine/JobDirection.h"

struct ExchangeSettings;
class TJobContext;

// Dials the exchange's dial-up connection with the command of the program
// setting DialCommand (rasdial-compatible: name, login, password), when the
// exchange asks for it (AutoConn). Gives false only when the connection was
// refused (exit code 691): the job must then end. Every other result counts as
// connected. The password goes to the command only, never to the history.
bool DialConnection(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction);

// Hangs up (name and "/d") when the exchange asks for it (AutoDisConn); the
// result is ignored.
void HangUpConnection(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction);
