#pragma once

// True when the service manager started this process: its parent is PID 1
// (systemd). A process started from a shell, a desktop or a test has another
// parent.
bool IsStartedByServiceManager();
