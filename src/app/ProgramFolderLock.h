#pragma once

#include <QString>

// The lock that lets one instance at a time work a program folder, whatever
// its session or run mode: an flock on "Quorvandel.lock" in the folder, which
// the kernel drops with the process, also when it crashes. The file names the
// holder's command channel, so that a start in another session can reach it.
class TProgramFolderLock {
public:
    enum class TResult { Acquired, HeldByOther, Failed, Denied };

    explicit TProgramFolderLock(const QString& folder);
    ~TProgramFolderLock();
    TProgramFolderLock(const TProgramFolderLock&) = delete;
    TProgramFolderLock& operator=(const TProgramFolderLock&) = delete;

    // Failed when the lock file can be neither made nor opened there (the
    // folder is missing, or it lacks the file and this user cannot write in
    // it); Denied when this user may not even enter the folder (the service's,
    // or another user's).
    // Nothing can be worked in such a folder either.
    TResult Acquire();
    // Whether this user may list the folder: one it may only pass through
    // is the service's (or another user's), shared for attached windows alone.
    bool FolderReadable() const;

    // The holder records where it takes commands.
    void SetChannelPath(const QString& path);
    // Whether an instance holds the lock now, asked without making the file.
    bool HeldByAnInstance() const;
    // Read by a start that found the lock held: the holder's channel, or "".
    QString HolderChannelPath() const;

    QString Path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
};
