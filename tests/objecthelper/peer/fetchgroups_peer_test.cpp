// The membership of vx-alice computed against the lab's dc1 through the
// agent's caching binding: from tokenGroups (with and without the builtin
// groups) and from the agent's group walk, compared with the SIDs ldbsearch
// reads from the DC's own database; the copy in the cache file carries the
// membership attributes. Leaving vx-m-univ (a change to the DC's
// directory over LDAP, put back at the end) queues one member refresh for
// that group.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "objecthelper/objecthelper.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/userlookup.h"
#include "runtime/string_util.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/agent_session.h"
#include "tests/objecthelper/support/directory_edit.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/membership.h"
#include "tests/objecthelper/support/sfu_zone_level.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

constexpr const char* BUILTIN_USERS = "S-1-5-32-545";

// The objectSid of every entry ldbsearch finds with the filter, sorted.
std::vector<std::string> sidsInTheDirectory(const Lab& lab, const std::string& filter)
{
    const ToolResult result = runTool(
        {"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", domainToDN(lab.domain()), filter, "objectSid"},
        "", false);
    std::vector<std::string> sids;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("objectSid: ", 0) == 0)
            sids.push_back(line.substr(11));
    }
    std::sort(sids.begin(), sids.end());
    return sids;
}

// Domain Users and the four groups vx-alice is in, directly or nested.
std::vector<std::string> aliceGroupsInTheDirectory(const Lab& lab)
{
    return sidsInTheDirectory(lab, "(|(sAMAccountName=Domain Users)(sAMAccountName=vx-m-global)"
                                   "(sAMAccountName=vx-m-nested)(sAMAccountName=vx-m-univ)"
                                   "(sAMAccountName=vx-m-local))");
}

// The DN of the one object the filter finds.
std::string dnInTheDirectory(const Lab& lab, const std::string& filter)
{
    const ToolResult result = runTool(
        {"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", domainToDN(lab.domain()), filter, "dn"}, "",
        false);
    EXPECT_NE(result.output.find("# 1 entries\n"), std::string::npos) << filter << "\n" << result.output;
    const std::size_t at = result.output.find("dn: ");
    return at == std::string::npos ? std::string() : result.output.substr(at + 4, result.output.find('\n', at) - at - 4);
}

// The LDIF that takes a member out of a group ("delete") or puts it back
// ("add").
std::string memberChange(const std::string& group, const char* verb, const std::string& member)
{
    return "dn: " + group + "\nchangetype: modify\n" + verb + ": member\nmember: " + member + "\n";
}

// A copy of the user whose membership must be computed again.
ADObject withoutMembership(ADObject& user)
{
    ADObject copy = user.clone();
    for (const char* name : {"_groupSidList", "_MembershipAcquired", "_updateMembershipNeeded", "tokenGroups",
                             "tokenGroupsGlobalAndUniversal"})
        copy.removeAttribute(name);
    return copy;
}

TEST(FetchGroupsPeer, AliceFromTokenGroupsAndFromTheWalk)
{
    const Lab lab = Lab::fromEnvironment();
    const std::vector<std::string> expected = aliceGroupsInTheDirectory(lab);
    ASSERT_EQ(expected.size(), 5u);
    std::vector<std::string> withBuiltin = expected;
    withBuiltin.push_back(BUILTIN_USERS);
    std::sort(withBuiltin.begin(), withBuiltin.end());

    clientSandbox().run([&] {
        freshNetworkState();
        AgentSession session(lab);
        SfuZoneLevel zone(*session.binding);
        ADObject alice = ObjectHelper::findByCanonicalName(lab.domain() + "/vexo/vx-alice", "Person", 1, nullptr);
        ASSERT_TRUE(hasObject(alice));

        struct Row {
            const char* tokenGroups;
            const char* builtin;
            const std::vector<std::string>& list;
        };
        for (const Row& row : {Row{"", "", expected}, Row{"", "true", withBuiltin}, Row{"false", "", expected}}) {
            SCOPED_TRACE(std::string("tokengroups=") + row.tokenGroups + " builtin=" + row.builtin);
            ScopedKey tokens("agentrix.use.tokengroups", row.tokenGroups);
            ScopedKey builtin("agentrix.get.builtin.membership", row.builtin);
            ADObject user = withoutMembership(alice);
            CacheOps ops = 7;
            fetchGroups(user, ops);
            EXPECT_EQ(values(user, "_groupSidList"), row.list);
            EXPECT_FALSE(user.attributeExists("tokenGroups", false));

            ADObject cached = session.cache.fetch(user.getGuid());
            ASSERT_TRUE(cached);
            EXPECT_EQ(values(cached, "_groupSidList"), row.list);
            EXPECT_TRUE(cached.attributeExists("_MembershipAcquired", true));
            EXPECT_EQ(values(cached, "_updateMembershipNeeded"), std::vector<std::string>{"FALSE"});
            for (const char* gone : {"tokenGroups", "tokenGroupsGlobalAndUniversal", "_MSPAMTGTExpireTime",
                                     "_groupSidListPkinitExpireTime", "_groupSidListPkinit"})
                EXPECT_FALSE(cached.attributeExists(gone, false)) << gone;
        }
    });
}

TEST(FetchGroupsPeer, LeavingAGroupQueuesItsMemberRefresh)
{
    const Lab lab = Lab::fromEnvironment();
    const std::vector<std::string> before = aliceGroupsInTheDirectory(lab);
    ASSERT_EQ(before.size(), 5u);
    const std::vector<std::string> univ = sidsInTheDirectory(lab, "(sAMAccountName=vx-m-univ)");
    ASSERT_EQ(univ.size(), 1u);
    std::vector<std::string> after;
    std::remove_copy(before.begin(), before.end(), std::back_inserter(after), univ.front());
    const std::string univDN = dnInTheDirectory(lab, "(sAMAccountName=vx-m-univ)");
    const std::string aliceDN = dnInTheDirectory(lab, "(sAMAccountName=vx-alice)");
    ASSERT_FALSE(univDN.empty());
    ASSERT_FALSE(aliceDN.empty());
    // vx-alice is back in vx-m-univ when the test ends, whatever happened.
    const RestoredAtExit restore(lab, memberChange(univDN, "add", aliceDN));

    clientSandbox().run([&] {
        freshNetworkState();
        AgentSession session(lab);
        SfuZoneLevel zone(*session.binding);
        RefreshQueue queue;
        ADObject alice = ObjectHelper::findByCanonicalName(lab.domain() + "/vexo/vx-alice", "Person", 1, nullptr);
        ASSERT_TRUE(hasObject(alice));
        // The groups read earlier are in the cache; only those have member
        // lists to refresh.
        ADObject univGroup = session.agent->find(SID(univ.front()), allAttrList(), 7);
        ASSERT_TRUE(hasObject(univGroup));
        ADObject user = withoutMembership(alice);
        CacheOps ops = 7;
        fetchGroups(user, ops);
        ASSERT_EQ(values(user, "_groupSidList"), before);
        ASSERT_TRUE(queue.ids().empty());

        ldapModify(lab, session.machineCache(), memberChange(univDN, "delete", aliceDN));
        // The list held is stale: computed again, not taken as it is.
        user["_updateMembershipNeeded"] = "TRUE";
        ops = 7;
        fetchGroups(user, ops);
        EXPECT_EQ(values(user, "_groupSidList"), after);
        EXPECT_EQ(queue.ids(), std::vector<std::string>{"MemberRefresh: " + univDN + " ops:0x90f"});
    });
}

}  // namespace
}  // namespace vexo::test
