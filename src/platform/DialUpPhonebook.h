#pragma once

#include <QStringList>

// The dial-up entries of this machine: NetworkManager's connection names
// ("nmcli -t -f NAME connection show"), in the order it gives them. Empty
// where NetworkManager is absent or does not answer within a few seconds.
// Blocks while nmcli runs: call it from a worker thread.
QStringList DialUpEntryNames();
