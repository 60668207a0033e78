/*
 * Probes a child by its process number and ends it; both methods set Pid to 0 once the child is
 * reaped, so a later call never touches a reused number.
 */
#include "core/engine/wine/PipedChild.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

bool TPipedChild::Alive()
{
    if (Pid <= 0)
        return false;
    pid_t result;
    do
        result = ::waitpid(Pid, nullptr, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result != 0)
        Pid = 0;
    return result == 0;
}

void TPipedChild::Forget()
{
    if (Pipe >= 0)
        ::close(Pipe);
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }
    Pid = 0;
    Pipe = -1;
}
