#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// Where one user's instance for one session keeps its lock file and its
// channel: a folder only that user may enter, and names made of the user id
// and the session ("service" in service mode, else XDG_SESSION_ID).
class TInstanceLocation {
public:
    // Reads the environment: XDG_RUNTIME_DIR when set, else the service's
    // RUNTIME_DIRECTORY; else /run/quorvandel for root, /tmp/quorvandel-<uid>
    // for everyone else, or ~/.quorvandel-run when another user holds that name.
    static TInstanceLocation ForThisProcess(bool serviceMode);
    TInstanceLocation(const QString& folder, const QString& session);

    QString Folder() const { return folder_; }
    QString LockPath() const;
    QString ChannelPath() const;

    // Creates the folder (mode 0700) when missing and checks that it belongs
    // to this user and is closed to others. "" when usable, else the reason.
    QString Prepare() const;

private:
    QString BaseName() const;

    QString folder_;
    QString session_;
    bool ownFolder_ = false;   // made by this program, so it may be created
};

// The single-instance lock: held for the life of the process. A lock left by
// a process that has died is taken over.
class TSingleInstance {
public:
    enum class TResult { Acquired, HeldByOther, Failed };

    explicit TSingleInstance(const TInstanceLocation& location);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    TResult Acquire();
    // Why Acquire failed, in Russian.
    QString ErrorText() const { return error_; }

private:
    TInstanceLocation location_;
    std::unique_ptr<QLockFile> lock_;
    QString error_;
};
