#pragma once

#include <QString>

class TJobContext;

// Runs the event command stored under key ("BeforeEvent", "AfterEvent",
// "AfterEventSuc", "AfterEventFail") in an event option list when that key is
// switched on: waits for it when key + "Wait" is on, else leaves it running.
// Its result, and a failure to start it, are not reported.
void RunEventCommand(TJobContext& job, const QString& eventList, const QString& key);
