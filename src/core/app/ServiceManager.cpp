/*
 * Takes a parent process ID of 1 as the sign.
 */
#include "ServiceManager.h"

#include <unistd.h>

bool IsStartedByServiceManager()
{
    return getppid() == 1;
}
