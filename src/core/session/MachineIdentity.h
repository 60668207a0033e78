#pragma once

#include <QString>

// Names this machine (QUORVANDEL_MACHINE_ID when set, else systemd's machine
// id, else the host name), so that a
// window attached through a forwarded socket knows whether the service's
// folder is the one of the same name here.
QString MachineIdentity();
