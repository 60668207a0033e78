#pragma once

#include <QString>

class TJobContext;

// Runs the event command stored under key ("BeforeEvent", "AfterEvent",
// "AfterEventSuc", "AfterEventFail") in an event option list when that key is
// switched on: waits for it when key + "Wait" is on, else leaves it running.
// A command that cannot be started gets an error line saying why (no such
// program, not executable, quotes not closed), with the quoting rule where
// the path and its parameters were written without quotes; what the program
// itself gives back is not reported.
void RunEventCommand(TJobContext& job, const QString& eventList, const QString& key);

// How an event command is written, for the fields that hold one.
QString EventCommandRule();

// The command line that runs the program picked in a file dialog: its path,
// in quotes when it holds a blank, so that parameters may follow it.
QString EventCommandFor(const QString& program);
