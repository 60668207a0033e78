/*
 * Checks the rule that decides who may attach, with user ids and groups passed in as plain values,
 * and the text shown to someone refused.
 */
#include "core/session/AttachAccess.h"

#include <gtest/gtest.h>

namespace {

constexpr uid_t kService = 107;
constexpr gid_t kGroup = 109;

// Who may attach: the instance's own user, root, and the members of the
// attach group as the user database lists them; without the group, nobody else.
TEST(AttachAccessTest, OnlyTheOwnUserRootAndGroupMembersMayAttach)
{
    // The first two rows pass with no groups listed, so the own user and root do not depend on
    // membership. For others an empty list means refusal, not a pass.
    const struct {
        const char* who;
        uid_t uid;
        std::optional<gid_t> group;
        std::vector<gid_t> groups;
        bool allowed;
    } cases[] = {
        {"the service's own user", kService, kGroup, {}, true},
        {"root", 0, std::nullopt, {}, true},
        {"a member of the group", 1000, kGroup, {1000, kGroup, 27}, true},
        {"a user of other groups", 1000, kGroup, {1000, 27, 4}, false},
        {"a user whose groups are unknown", 1000, kGroup, {}, false},
        {"a member while the group does not exist", 1000, std::nullopt, {1000, kGroup}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachPeerAllowed(c.uid, kService, c.group, c.groups), c.allowed) << c.who;
}

TEST(AttachAccessTest, TheRefusalNamesTheGroupAndHowToJoinIt)
{
    qputenv("QUORVANDEL_ATTACH_GROUP", "1c-admins");
    EXPECT_EQ(NoAttachAccessText(), "Нет доступа к службе Кворвандел: войдите в группу «1c-admins» "
                                    "(sudo usermod -aG 1c-admins <пользователь>) и войдите в систему заново.");
    // The name is looked up on each call, so the default shows at once. Unsetting it also keeps
    // the override from reaching later tests in the process.
    qunsetenv("QUORVANDEL_ATTACH_GROUP");
    EXPECT_TRUE(NoAttachAccessText().contains("«quorvandel»"));
}

} // namespace
