#pragma once

#include <QByteArray>

// The service's messages to systemd (the sd_notify protocol of a
// Type=notify unit): "READY=1", "STATUS=…", "RELOADING=1", "STOPPING=1".
// TakeServiceNotifySocket() takes NOTIFY_SOCKET out of the environment once,
// at start, so that the programs the jobs start never talk to systemd in the
// service's name; without it the messages go nowhere.
void TakeServiceNotifySocket();
// Sends one datagram of "KEY=value" lines; false when it could not be sent.
bool NotifyServiceManager(const QByteArray& state);
