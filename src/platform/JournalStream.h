#pragma once

#include <QByteArray>

// systemd connects a service's standard output and error to the journal and
// names that stream in JOURNAL_STREAM ("device:inode"). A line written there
// may start with its syslog priority, "<3>", which the journal then keeps
// (journalctl -p err finds it); on a terminal, in a file or a pipe of a test
// the lines stay as they are.
enum class TJournalPriority { Error = 3, Warning = 4, Info = 6 };

// The prefix for a line of that priority on descriptor fd: "<3>" and the
// like when fd is the journal stream, else empty.
QByteArray JournalPrefix(int fd, TJournalPriority priority);
bool IsJournalStream(int fd);
