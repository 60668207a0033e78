#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>
#include <vector>

// Who may attach a window to a running instance: the user it runs as, root,
// and the members of the attach group ("quorvandel", which the package
// creates; QUORVANDEL_ATTACH_GROUP names another). The kernel's word on the
// peer (SO_PEERCRED) is taken, never anything the peer says.

QString AttachGroupName();
// The group's id, when the group exists.
std::optional<gid_t> AttachGroupId();

// peerGroups: the peer user's groups as the user database lists them.
bool AttachPeerAllowed(uid_t peerUid, uid_t ownUid, std::optional<gid_t> attachGroup,
                       const std::vector<gid_t>& peerGroups);

// The check on a connected socket, with the peer's groups read from the user
// database (getgrouplist).
bool AttachPeerAllowed(int socketDescriptor);

// The one line a user who may not attach is shown.
QString NoAttachAccessText();

// A file the attach group shares: its group becomes the attach group and its
// mode `groupMode` when that group exists; else `privateMode`. Quietly keeps
// what it cannot change (a file of another user).
void ShareWithAttachGroup(const QString& path, mode_t groupMode, mode_t privateMode);
