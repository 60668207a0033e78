#pragma once

#include <functional>

// Job threads run at the lowest priority, and on Linux a process that is not
// privileged can never take that back: every program such a thread started
// would inherit it (the Configurator then crawls on a busy server until its
// time-out). Programs are therefore started from a thread that keeps the
// normal priority of the main thread, created when the application object is.
//
// Runs call there and returns when it is done; call must not throw. Without an
// application object, call runs on the calling thread.
void RunAtNormalPriority(const std::function<void()>& call);
