#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Environment text goes into file names: only plain characters, bounded.
QString SafeSessionName(const QString& session)
{
    QString safe;
    for (const QChar c : session.left(32)) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                           || c == u'-' || c == u'_';
        safe += plain ? c : QChar(u'_');
    }
    return safe.isEmpty() ? QStringLiteral("default") : safe;
}

} // namespace

TInstanceLocation TInstanceLocation::ForThisProcess(bool serviceMode)
{
    const QString session = serviceMode ? QStringLiteral("service") : qEnvironmentVariable("XDG_SESSION_ID");
    // The session's runtime folder, else the one systemd made for the service.
    for (const char* variable : {"XDG_RUNTIME_DIR", "RUNTIME_DIRECTORY"}) {
        const QString runtime = qEnvironmentVariable(variable).section(u':', 0, 0);
        if (!runtime.isEmpty())
            return TInstanceLocation(runtime, session);
    }
    const uid_t uid = geteuid();
    QString folder = uid == 0 ? QStringLiteral("/run/quorvandel") : QStringLiteral("/tmp/quorvandel-%1").arg(uid);
    // Anyone may create that name in /tmp first: then a folder in the home,
    // which no one else can make, so that a stranger cannot keep the program
    // from starting.
    struct stat info {};
    if (uid != 0 && lstat(QFile::encodeName(folder).constData(), &info) == 0
        && (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        folder = QDir::homePath() + QStringLiteral("/.quorvandel-run");
    TInstanceLocation location(folder, session);
    location.ownFolder_ = true;
    return location;
}

TInstanceLocation::TInstanceLocation(const QString& folder, const QString& session)
    : folder_(QDir::cleanPath(folder)), session_(SafeSessionName(session))
{
}

QString TInstanceLocation::BaseName() const
{
    return QStringLiteral("%1/Quorvandel-%2-%3").arg(folder_).arg(geteuid()).arg(session_);
}

QString TInstanceLocation::LockPath() const
{
    return BaseName() + QStringLiteral(".lock");
}

QString TInstanceLocation::ChannelPath() const
{
    return BaseName() + QStringLiteral(".sock");
}

QString TInstanceLocation::Prepare() const
{
    const QByteArray path = QFile::encodeName(folder_);
    if (ownFolder_ && mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("Не удалось создать папку %1: %2.").arg(folder_, QString::fromLocal8Bit(strerror(errno)));
    struct stat info {};
    // In a shared folder such as /tmp a symbolic link planted in place of our
    // folder is refused; a runtime folder the session names is taken as it is.
    const int found = ownFolder_ ? lstat(path.constData(), &info) : stat(path.constData(), &info);
    if (found != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("Папка %1 не найдена (или это ссылка, а не папка).").arg(folder_);
    if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("Папка %1 принадлежит другому пользователю или открыта для записи другим; "
                              "запуск из неё небезопасен.").arg(folder_);
    // The channel is a Unix socket, whose path has a small fixed limit.
    if (QFile::encodeName(ChannelPath()).size() > 100)
        return QStringLiteral("Путь %1 слишком длинный для канала связи.").arg(ChannelPath());
    return {};
}

TSingleInstance::TSingleInstance(const TInstanceLocation& location)
    : location_(location)
{
}

TSingleInstance::~TSingleInstance() = default;

TSingleInstance::TResult TSingleInstance::Acquire()
{
    error_ = location_.Prepare();
    if (!error_.isEmpty())
        return TResult::Failed;
    lock_ = std::make_unique<QLockFile>(location_.LockPath());
    // Only a dead owner makes a lock stale, never its age: the program runs for months.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return TResult::Acquired;
    switch (lock_->error()) {
    case QLockFile::LockFailedError:
        return TResult::HeldByOther;
    case QLockFile::PermissionError:
        error_ = QStringLiteral("Нет прав на создание файла блокировки %1.").arg(location_.LockPath());
        return TResult::Failed;
    default:
        error_ = QStringLiteral("Не удалось создать файл блокировки %1.").arg(location_.LockPath());
        return TResult::Failed;
    }
}
