// The membership of vx-alice computed against the lab's dc1 through the
// agent's caching binding: from tokenGroups (with and without the builtin
// groups) and from the agent's group walk, compared with the SIDs ldbsearch
// reads from the DC's own database; the copy in the cache file carries the
// membership attributes. Leaving vx-m-univ (samba-tool on the DC's own
// database, undone at the end) queues one member refresh for that group.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "objecthelper/objecthelper.h"
#include "objecthelper/usergroupsoh.h"
#include "runtime/string_util.h"
#include "tests/objecthelper/support/agent_session.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/membership.h"
#include "tests/objecthelper/support/rfc2307_zone.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"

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

// samba-tool on dc1's database: vx-alice out of or back into a group.
ToolResult groupMembers(const Lab& lab, const char* verb, const std::string& group)
{
    return runTool({"ip", "netns", "exec", lab.name() + "-dc", "samba-tool", "group", verb, group, "vx-alice", "-s",
                    lab.dir() + "/dc/etc/smb.conf"});
}

// vx-alice out of a group for a scope; she is put back even when the test
// fails.
class LeftGroup {
public:
    LeftGroup(const Lab& lab, std::string group) : m_lab(lab), m_group(std::move(group))
    {
        const ToolResult removed = groupMembers(m_lab, "removemembers", m_group);
        m_removed = removed.exitCode == 0;
        EXPECT_TRUE(m_removed) << removed.output;
    }
    ~LeftGroup()
    {
        if (!m_removed)
            return;
        const ToolResult added = groupMembers(m_lab, "addmembers", m_group);
        EXPECT_EQ(added.exitCode, 0) << added.output;
    }
    LeftGroup(const LeftGroup&) = delete;
    LeftGroup& operator=(const LeftGroup&) = delete;
    bool removed() const { return m_removed; }

private:
    const Lab& m_lab;
    const std::string m_group;
    bool m_removed = false;
};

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
        // The joined domain, as the agent learns it at start-up.
        session.agent->domain = toUpper(lab.domain());
        Rfc2307Zone zone;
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

    clientSandbox().run([&] {
        freshNetworkState();
        AgentSession session(lab);
        session.agent->domain = toUpper(lab.domain());
        Rfc2307Zone zone;
        RefreshQueue queue;
        ADObject alice = ObjectHelper::findByCanonicalName(lab.domain() + "/vexo/vx-alice", "Person", 1, nullptr);
        ASSERT_TRUE(hasObject(alice));
        ADObject user = withoutMembership(alice);
        CacheOps ops = 7;
        fetchGroups(user, ops);
        ASSERT_EQ(values(user, "_groupSidList"), before);
        ASSERT_TRUE(queue.ids().empty());

        LeftGroup left(lab, "vx-m-univ");
        ASSERT_TRUE(left.removed());
        // The list held is stale: computed again, not taken as it is.
        user["_updateMembershipNeeded"] = "TRUE";
        ops = 7;
        fetchGroups(user, ops);
        EXPECT_EQ(values(user, "_groupSidList"), after);
        const std::vector<std::string> ids = queue.ids();
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids.front().rfind("MemberRefresh: ", 0), 0u) << ids.front();
        EXPECT_NE(toUpper(ids.front()).find("CN=VX-M-UNIV,"), std::string::npos) << ids.front();
    });
}

}  // namespace
}  // namespace vexo::test
