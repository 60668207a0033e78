#pragma once

#include <QString>
#include <stdexcept>
#include <sys/types.h>

// The process table cannot be read at all (no /proc): a Russian text for the
// history; what() is UTF-8.
class TProcessTableError : public std::runtime_error {
public:
    explicit TProcessTableError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString Message() const { return message_; }

private:
    QString message_;
};

// Ends every process that holds a file below folder open (its descriptors in
// /proc/<pid>/fd, compared with the folder by canonical path, so a folder
// given through a symbolic link or with ".." still matches and a sibling
// "Shop2" beside "Shop" does not). Never the own process nor another instance
// of this program. A process that cannot be inspected or ended (another
// user's, unless the program runs as root) is skipped quietly. Gives each
// path it found followed by "; ". Throws TProcessTableError only when /proc
// cannot be listed.
QString CloseOpenHandles(const QString& folder);

// The canonical form of folder followed by "/", which paths below it begin
// with. Empty when the folder does not exist, and for the root folder: it
// holds every file, so clearing it would end every process.
QString FolderPrefix(const QString& folder);

// Asks the process to end (SIGTERM) and kills it (SIGKILL) when it is still
// there after graceMs. The process is pinned by a pidfd first, so a number
// reused meanwhile by another process is never signalled. True when it ended.
bool EndProcess(pid_t pid, int graceMs = 2000);
