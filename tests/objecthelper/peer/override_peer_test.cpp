// The override files and the PAM deny list against the lab's dc1: a daemon
// agent whose zone is the lab's SFU zone reads "/etc/tolvenor/passwd.ovr"
// and "group.ovr" from its sandbox; a lookup by the overriding name finds
// the renamed user with its new shell, a hidden user is not found, a group
// takes its member list from the file and answers membership from it, and
// "pam.deny.groups" rejects a member of a directory group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/host_access.h"
#include "objecthelper/nss_utils.h"
#include "objecthelper/userlookup.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/agent_session.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/sfu_zone_level.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"

namespace vexo::test {
namespace {

std::vector<std::string> valuesOf(ADObject& object, const char* name)
{
    if (!object.attributeExists(name, true))
        return {};
    const ADValues& list = object[name].m_values;
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(OverridePeer, RenamedHiddenAndReMemberedAccounts)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox()
        .seed("/etc/tolvenor/passwd.ovr", "+u1:renamed::::::/bin/zsh\n-u2\n+:::::::\n")
        .seed("/etc/tolvenor/group.ovr", "+vx-g1::::u2,u1\n+::::\n")
        .run([&] {
            freshNetworkState();
            AgentSession session(lab);
            session.agent->daemonMode = true;
            session.agent->ntlmDomainMap->addMap(lab.domain(), "VEXOLAB");
            SfuZoneLevel zone(*session.binding);

            CacheOps ops = 0x7;
            ADObject renamed = findUserByUnixName("renamed", ops, false);
            ASSERT_TRUE(hasObject(renamed));
            EXPECT_EQ(entryValue(renamed, "sAMAccountName"), "vx-u1");
            EXPECT_EQ(entryValue(renamed, "_UnixName"), "renamed");
            EXPECT_EQ(entryValue(renamed, "_OverriddenName"), "u1");
            EXPECT_EQ(entryValue(renamed, "_LoginShell"), "/bin/zsh");

            ops = 0x7;
            ADObject hidden = findUserByUnixName("u2", ops, false);
            EXPECT_TRUE(!hasObject(hidden) || !hidden.attributeExists("_UnixName", true));
            ops = 0x7;
            ADObject other = findUserByUnixName("u3", ops, false);
            ASSERT_TRUE(hasObject(other));
            EXPECT_EQ(entryValue(other, "_UnixName"), "u3");

            ADObject g1 = GroupObjectHelper::findGroupByAnyName("vx-g1", false, 0x7);
            ASSERT_TRUE(hasObject(g1));
            EXPECT_EQ(valuesOf(g1, "_Members"), (std::vector<std::string>{"u1", "u2"}));
            EXPECT_EQ(entryValue(g1, "_MembershipOver"), "TRUE");
            {
                RecordCapture capture("base.aduser");
                ADObject u1 = renamed.clone();
                u1["_UnixName"] = "u1";
                EXPECT_TRUE(IsUserInGroup({"vx-g1"}, u1, GROUP_NAMES_EITHER, false));
                EXPECT_FALSE(IsUserInGroup({"vx-g1"}, other, GROUP_NAMES_EITHER, false));
                EXPECT_EQ(RecordCapture::count("is member one of the"), 0u);
            }

            ScopedKey deny("pam.deny.groups", "vx-g3");
            EXPECT_FALSE(IsUserAllowed(other));
            ops = 0x7;
            ADObject jdoe = findUserByUnixName("jdoe", ops, false);
            ASSERT_TRUE(hasObject(jdoe));
            EXPECT_TRUE(IsUserAllowed(jdoe));
        });
}

}  // namespace
}  // namespace vexo::test
