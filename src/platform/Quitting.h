#pragma once

// True once the application's event loop has ended (or the application
// object is going away): from then on nothing answers calls made to the main
// thread, and programs still waited for are stopped.
bool ApplicationQuitting();

// Set when the program's ending has waited long enough for its jobs (or was
// told a second time to stop): programs still waited for are stopped at
// once, no new one is started, and runners stop at their next wait.
void StopStartedPrograms();
bool StartedProgramsMustStop();
// Set as soon as the program begins to end: network transfers (FTP, mail)
// break off at once instead of waiting for a slow or silent server; the jobs
// then run their closing steps. Also true once started programs must stop.
void StopNetworkTransfers();
bool NetworkTransfersMustStop();
// Clears both flags for a new run inside the same process (tests).
void ResetStartedProgramsStop();
