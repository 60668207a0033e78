#pragma once

#include <QList>
#include <QString>
#include <QStringList>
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

// A process that holds files below a folder open.
struct TFileHolder {
    pid_t Pid = 0;
    QString Name;       // its command name, as /proc/<pid>/comm gives it
    QStringList Files;  // canonical paths, each once
    bool Ended = false; // CloseOpenHandles ended it
    bool Wine = false;  // Wine's server or a Windows program under Wine
};

// The processes that hold a file below folder open (their descriptors in
// /proc/<pid>/fd, compared with the folder by canonical path, so a folder
// given through a symbolic link or with ".." still matches and a sibling
// "Shop2" beside "Shop" does not). Never the own process nor another instance
// of this program. A process that cannot be inspected (another user's,
// unless the program runs as root) is not seen. Throws TProcessTableError
// only when /proc cannot be listed.
QList<TFileHolder> FindFileHolders(const QString& folder);

// Ends every process FindFileHolders finds, but Wine's (ended by what their
// command line names instead), and gives them, each marked whether it ended. A process that may not be signalled (another user's
// without the right to), or that outlives SIGKILL's grace, stays unmarked.
QList<TFileHolder> CloseOpenHandles(const QString& folder);

// The canonical form of folder followed by "/", which paths below it begin
// with. Empty when the folder does not exist, and for the root folder: it
// holds every file, so clearing it would end every process.
QString FolderPrefix(const QString& folder);

// Asks the process to end (SIGTERM) and kills it (SIGKILL) when it is still
// there after graceMs. The process is pinned by a pidfd first, so a number
// reused meanwhile by another process is never signalled. True when it ended.
bool EndProcess(pid_t pid, int graceMs = 2000);
