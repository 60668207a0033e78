/*
 * Sets up folders and user rights for tests of failing writes. One helper fills a folder and then
 * takes away its write permission until it is destroyed; the other moves a process running as root
 * to the user "nobody" and back.
 */
#include "ReadOnlyFolder.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

const QFileDevice::Permissions kReadAndEnter = QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                               | QFileDevice::ReadOther | QFileDevice::ExeOther;

} // namespace

TReadOnlyFolder::TReadOnlyFolder(const QString& path, const QList<QPair<QString, QByteArray>>& files)
    : path_(path)
{
    QDir().mkpath(path_);
    // The other user must be able to reach the folder and read its files.
    QFile::setPermissions(QFileInfo(path_).absolutePath(), kReadAndEnter | QFileDevice::WriteOwner);
    for (const auto& [name, data] : files) {
        testsupport::WriteFile(FilePath(name), data);
        QFile::setPermissions(FilePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    // Comes last, because without root rights no file could be created in the folder after this.
    QFile::setPermissions(path_, kReadAndEnter);
}

TReadOnlyFolder::~TReadOnlyFolder()
{
    QFile::setPermissions(path_, kReadAndEnter | QFileDevice::WriteOwner);
}

TUnprivileged::TUnprivileged()
{
    // An ordinary user is bound by folder permissions already, so no switch is needed.
    if (geteuid() != 0)
        return;
    const passwd* nobody = getpwnam("nobody");
    switched_ = nobody && seteuid(nobody->pw_uid) == 0;
}

TUnprivileged::~TUnprivileged()
{
    // Going on with the wrong user would falsify the tests that follow, so the process ends.
    if (switched_ && seteuid(0) != 0)
        std::abort();
}
