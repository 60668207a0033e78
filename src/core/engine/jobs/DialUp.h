#pragma once

#include "core/engine/jobs/JobDirection.h"

#include <QString>

struct ExchangeSettings;
class TJobContext;

// The dial-up commands, through the program setting DialCommand: a
// rasdial-compatible program that takes the entry name, the login and "*",
// and then reads the password from its standard input, so that the password
// never stands in the process list other users can read. The setting may
// name the program alone or with switches of its own. Each gives the exit
// code, -1 when the program cannot be started.
int RunDialCommand(const QString& dialCommand, const QString& entry, const QString& login,
                   const QString& password);
// Hangs up: the entry name and "/d".
int RunHangUpCommand(const QString& dialCommand, const QString& entry);
// The exit code that means the connection was refused (691).
bool IsDialRefused(int exitCode);

// Dials the exchange's dial-up connection when the exchange asks for it
// (AutoConn). Gives false only when the connection was refused: the job must
// then end. Every other result counts as connected. The password goes to the
// command only, never to the history.
bool DialConnection(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction);

// Hangs up when the exchange asks for it (AutoDisConn); the result is ignored.
void HangUpConnection(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction);
