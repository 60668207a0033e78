#pragma once

#include <sys/types.h>

// A helper process started in the background and held by the write end of
// its standard input: it finishes once that end closes, so it never outlives
// the program, however the program ends.
struct TPipedChild {
    pid_t Pid = 0;
    int Pipe = -1;

    // Whether it still runs. One that has ended is reaped, and its number,
    // no longer ours, is forgotten.
    bool Alive();
    // Closes the pipe, ends it for certain and reaps it.
    void Forget();
};
