#pragma once

// The exit codes of the program, as the manual page and "--help" list them.
enum TExitCode : int {
    kExitDone = 0,            // every job done (or the command handed over)
    kExitJobFailed = 1,       // a job failed, or the program could not do its work
    kExitBadCommandLine = 2,  // the command line cannot be carried out; nothing was started
    kExitRefused = 3,         // the command was refused: busy, ending, no such exchange
};
