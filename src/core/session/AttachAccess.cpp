/*
 * Decides who may attach to the service over a local socket, and opens files to the same people.
 * Access rests on one group, named by an environment variable or a default: AttachPeerAllowed
 * compares it with the peer's groups, and ShareWithAttachGroup hands it a path. If the group
 * cannot be found, only the service's own user and root are admitted, and paths get their private
 * mode.
 */
#include "core/session/AttachAccess.h"

#include <QFile>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

QString AttachGroupName()
{
    const QString configured = qEnvironmentVariable("QUORVANDEL_ATTACH_GROUP").trimmed();
    return configured.isEmpty() ? QStringLiteral("quorvandel") : configured;
}

std::optional<gid_t> AttachGroupId()
{
    const QByteArray name = AttachGroupName().toLocal8Bit();
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

bool AttachPeerAllowed(uid_t peerUid, uid_t ownUid, std::optional<gid_t> attachGroup,
                       const std::vector<gid_t>& peerGroups)
{
    if (peerUid == ownUid || peerUid == 0)
        return true;
    return attachGroup && std::find(peerGroups.begin(), peerGroups.end(), *attachGroup) != peerGroups.end();
}

namespace {

// Groups come from the system's user database, primary group included, not from the peer's
// process. An unknown user has none.
std::vector<gid_t> UserGroups(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With more than 64 groups the call fails but sets count to the number needed, say 70, and the
    // second call has room for them.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return {};
    }
    groups.resize(size_t(count));
    return groups;
}

} // namespace

bool AttachPeerAllowed(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    // Settles the two common cases before any user or group lookup is made.
    if (credentials.uid == geteuid() || credentials.uid == 0)
        return true;
    return AttachPeerAllowed(credentials.uid, geteuid(), AttachGroupId(), UserGroups(credentials.uid));
}

QString NoAttachAccessText()
{
    const QString group = AttachGroupName();
    return QStringLiteral("Нет доступа к службе Кворвандел: войдите в группу «%1» (sudo usermod -aG %1 <пользователь>) "
                          "и войдите в систему заново.")
        .arg(group);
}

void ShareWithAttachGroup(const QString& path, mode_t groupMode, mode_t privateMode)
{
    const QByteArray name = QFile::encodeName(path);
    const std::optional<gid_t> group = AttachGroupId();
    // An owner of -1 leaves the owner unchanged. The mode is widened only after the group has been
    // set, so that the previous group never gets groupMode.
    if (group && ::chown(name.constData(), uid_t(-1), *group) == 0) {
        ::chmod(name.constData(), groupMode);
        return;
    }
    ::chmod(name.constData(), privateMode);
}
