// The walk's handling of single member values and of many: moved, fresh,
// blocked and bare-GUID values, batches and their filters, other domains
// and foreign forests, a member read cut short, and a nested walk that
// fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

// OpenLDAP's LDAP_SERVER_DOWN: the server cannot be reached.
constexpr int SERVER_DOWN = -1;

const std::string GROUP_DN = "CN=G,OU=vexo,DC=vexo,DC=test";

std::string userDN(int n) { return "CN=b" + std::to_string(n) + ",OU=vexo,DC=vexo,DC=test"; }

class GroupExpandMembers : public ::testing::Test {
protected:
    // Users 1..count (members 100 + i in the directory) and G holding them.
    std::vector<std::string> usersInGroup(int from, int count, DirAttributes groupExtra = {})
    {
        std::vector<std::string> values;
        std::vector<std::string> dns;
        for (int i = from; i < from + count; ++i) {
            values.push_back(world.user(100 + i, userDN(i), ""));
            dns.push_back(userDN(i));
        }
        world.group(1, GROUP_DN, values, std::move(groupExtra));
        return dns;
    }
    std::size_t records(const std::string& text) { return RecordCapture::count(text); }

    ExpandWorld world;
    RecordCapture capture{"base.objecthelper.group"};
};

TEST_F(GroupExpandMembers, MovedAndFreshCachedMembers)
{
    const std::vector<std::string> dns = usersInGroup(1, 3);
    // b1's cached copy has another DN; b2's is fresh; b3 is not cached.
    ADObject moved(ExpandWorld::value(101, "CN=old-b1,OU=vexo,DC=vexo,DC=test"));
    moved["objectCategory"] = PERSON_CATEGORY;
    moved["_SID"] = ExpandWorld::sidOf(101);
    moved["_server"] = kBindServer;
    world.cache.store(moved);
    world.cacheCopy(dns[1]);
    world.directory->listFor(ExpandWorld::dnFilter({dns[0], dns[2]}, false), {dns[0], dns[2]});
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    EXPECT_EQ(records("Member(dn=CN=old-b1,OU=vexo,DC=vexo,DC=test) moved, new dn(" + dns[0] + ")"), 1U);
    EXPECT_EQ(world.searches(), std::vector<std::string>{ExpandWorld::dnFilter({dns[0], dns[2]}, false)});
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers"),
              (std::vector<std::string>{ExpandWorld::sidOf(101), ExpandWorld::sidOf(102), ExpandWorld::sidOf(103)}));
}

TEST_F(GroupExpandMembers, BareGuidValueIsReadAsAGuid)
{
    const std::vector<std::string> dns = usersInGroup(1, 1);
    world.cacheCopy(dns[0]);
    const std::string bare = hex32(101);
    world.directory->set(GROUP_DN, "member", bare);
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    // Found in the cache by its GUID; the DN differs from the value, so it
    // is searched again (and the directory knows no such DN).
    EXPECT_EQ(records("Member(dn=" + dns[0] + ") moved, new dn(" + bare + ")"), 1U);
    EXPECT_EQ(world.searches(), std::vector<std::string>{"(distinguishedName=" + bare + ")"});
    EXPECT_TRUE(ExpandWorld::values(group, "_ExpandedADMembers").empty());
}

TEST_F(GroupExpandMembers, BlockedDomainMembersAreLeftOutOnlyWhenAsked)
{
    std::shared_ptr<Directory> blocked = std::make_shared<Directory>();
    world.addDomain("BLOCKED.TEST", blocked);
    const std::string dn = "CN=x,DC=blocked,DC=test";
    blocked->put(Guid(hex32(50)), dn, {{"objectCategory", {PERSON_CATEGORY}}, {"_SID", {ExpandWorld::sidOf(50)}}});
    blocked->listFor(ExpandWorld::dnFilter({dn}, false), {dn});
    world.group(1, GROUP_DN, {ExpandWorld::value(50, dn)});
    ScopedKey excluded("agentrix.excluded.domains", "blocked.test");
    for (const char* ignore : {"true", "false"}) {
        SCOPED_TRACE(ignore);
        ScopedKey option("agentrix.group.ignore.blocked.domain.members", ignore);
        RecordCapture::take();
        blocked->forgetCalls();
        ADObject group = world.groupObject(GROUP_DN);
        DoneGroups done;
        EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
        const bool ignored = std::string(ignore) == "true";
        EXPECT_EQ(records("ignore group member from blocked domain: " + dn), ignored ? 1U : 0U);
        EXPECT_EQ(blocked->calls("search").size(), ignored ? 0U : 1U);
        EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers").size(), ignored ? 0U : 1U);
        EXPECT_EQ(ExpandWorld::values(group, "member").size(), 1U);
    }
}

TEST_F(GroupExpandMembers, BatchesOfTheConfiguredCount)
{
    const std::vector<std::string> dns = usersInGroup(1, 150);
    const std::vector<std::string> first(dns.begin(), dns.begin() + 100);
    const std::vector<std::string> second(dns.begin() + 100, dns.end());
    world.directory->listFor(ExpandWorld::dnFilter(first, false), first);
    world.directory->listFor(ExpandWorld::dnFilter(second, false), second);
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    EXPECT_EQ(world.searches(),
              (std::vector<std::string>{ExpandWorld::dnFilter(first, false), ExpandWorld::dnFilter(second, false)}));
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers").size(), 150U);
}

TEST_F(GroupExpandMembers, CountBelowOneIsTheDefault)
{
    const std::vector<std::string> dns = usersInGroup(1, 3);
    world.directory->listFor(ExpandWorld::dnFilter(dns, false), dns);
    // A count below one would never move the batch loop on: in a child
    // whose alarm ends such a walk as a failure rather than a hung run.
    runInChild([&] {
        ::alarm(60);
        for (const char* count : {"0", "-3", "many"}) {
            SCOPED_TRACE(count);
            ScopedKey batch("agentrix.fetch.object.count", count);
            world.directory->forgetCalls();
            ADObject group = world.groupObject(GROUP_DN);
            DoneGroups done;
            EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
            EXPECT_EQ(world.searches(), std::vector<std::string>{ExpandWorld::dnFilter(dns, false)});
        }
    });
}

TEST_F(GroupExpandMembers, MemberSearchFilters)
{
    const std::string special = "CN=a(b)*\\,c,OU=vexo,DC=vexo,DC=test";
    struct Row {
        std::vector<std::string> keys;
        bool groupsOnly;
        bool bySid;
        std::string filter;
    };
    const std::string sid = "S-1-5-21-9-9-9-1001";
    const std::vector<Row> rows = {
        {{ExpandWorld::value(1, userDN(1))}, false, false, "(distinguishedName=" + userDN(1) + ")"},
        {{userDN(1), special, ExpandWorld::value(3, userDN(3))},
         false,
         false,
         "(|(distinguishedName=" + userDN(1) + ")(distinguishedName=CN=a\\(b\\)\\*\\\\,c,OU=vexo,DC=vexo,DC=test)"
         "(distinguishedName=" + userDN(3) + "))"},
        {{userDN(1)}, true, false, "(&(objectCategory=Group)(distinguishedName=" + userDN(1) + "))"},
        {{userDN(1), userDN(2)},
         true,
         false,
         "(&(objectCategory=Group)(|(distinguishedName=" + userDN(1) + ")(distinguishedName=" + userDN(2) + ")))"},
        {{sid}, false, true, "(|(objectSid=" + sid + ")(sidHistory=" + sid + "))"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter);
        world.directory->forgetCalls();
        const ADObjectList found = fetchGroupMembers(world.binding, row.keys, 0x207, row.groupsOnly, row.bySid);
        EXPECT_TRUE(found->empty());
        EXPECT_EQ(world.searches(), std::vector<std::string>{row.filter});
        EXPECT_EQ(world.directory->calls("search")[0].base, "");
        EXPECT_EQ(world.directory->calls("search")[0].scope, 2);
    }
    world.directory->forgetCalls();
    EXPECT_TRUE(fetchGroupMembers(world.binding, {}, 0x7, false, false)->empty());
    EXPECT_TRUE(world.searches().empty());
}

// A member in the foreign-security-principals container of the group's
// own domain goes through the other-domain path; its SID is then searched
// in its forest, or, over an outbound-only trust, looked up one by one.
class GroupExpandForeign : public GroupExpandMembers {
protected:
    void SetUp() override
    {
        fspDN = "CN=" + fspSid + ",CN=ForeignSecurityPrincipals,DC=vexo,DC=test";
        world.directory->put(Guid(hex32(60)), fspDN, {{"objectCategory", {FSP_CATEGORY}}, {"_SID", {fspSid}}});
        world.directory->listFor(ExpandWorld::dnFilter({fspDN}, false), {fspDN});
        world.group(1, GROUP_DN, {ExpandWorld::value(60, fspDN, fspSid)});
        world.addDomain("FOREST2.TEST", forest);
        forest->put(Guid(hex32(61)), "CN=far,DC=forest2,DC=test",
                    {{"objectCategory", {PERSON_CATEGORY}}, {"_SID", {fspSid}}});
        forest->listFor(sidFilter(), {"CN=far,DC=forest2,DC=test"});
        world.agent.domainsBySid["S-1-5-21-9-9-9"] = "FOREST2.TEST";
    }
    std::string sidFilter() const { return "(|(objectSid=" + fspSid + ")(sidHistory=" + fspSid + "))"; }

    const std::string fspSid = "S-1-5-21-9-9-9-1001";
    std::string fspDN;
    std::shared_ptr<Directory> forest = std::make_shared<Directory>();
};

TEST_F(GroupExpandForeign, KnownForestIsSearchedBySidOnce)
{
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    std::vector<std::string> filters;
    for (const DirectoryCall& call : forest->calls("search"))
        filters.push_back(call.filter);
    EXPECT_EQ(filters, std::vector<std::string>{sidFilter()});
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers"), std::vector<std::string>{fspSid});
    EXPECT_EQ(records("fetching 1 objects from other domains, number of other domains 1"), 1U);
    EXPECT_EQ(records("fetching members of group from other domain 'vexo.test'"), 1U);
    EXPECT_EQ(records("fetching 1 objects from other foreign forest domains, number of other foreign forest domains 1"),
              1U);
    EXPECT_EQ(records("fetching members of group from other foreign forest domain 'S-1-5-21-9-9-9'"), 1U);
    EXPECT_TRUE(world.agent.sidLookups.empty());
}

TEST_F(GroupExpandForeign, OutboundOnlyTrustIsLookedUpPerSid)
{
    world.agent.outboundOnly.insert("S-1-5-21-9-9-9");
    world.agent.bySid[fspSid] = forest->entryOf("CN=far,DC=forest2,DC=test", kBindServer);
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    ASSERT_EQ(world.agent.sidLookups.size(), 1U);
    EXPECT_EQ(world.agent.sidLookups[0].first, fspSid);
    EXPECT_EQ(world.agent.sidLookups[0].second, 0x287U);
    EXPECT_TRUE(forest->calls("search").empty());
    EXPECT_EQ(records("Foreign forest SID " + fspSid + " is a one-way outbound trusted domain."), 1U);
    EXPECT_EQ(records("fetching members of group from 1-way outbound trust domain."), 1U);
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers"), std::vector<std::string>{fspSid});
}

TEST_F(GroupExpandForeign, UnknownForestDomainIsSkipped)
{
    // Listed as an ordinary trust, but no domain name is known for it.
    world.agent.domainsBySid["S-1-5-21-9-9-9"] = "";
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    EXPECT_EQ(records("Unable to determine foreign forest domain name from SID " + fspSid + ", skipping."), 1U);
    EXPECT_TRUE(ExpandWorld::values(group, "_ExpandedADMembers").empty());
    EXPECT_FALSE(group.attributeExists("_SubGroupsIncompletelyExpanded", false));
}

TEST_F(GroupExpandMembers, MemberReadCutShortGoesOnWithWhatWasRead)
{
    const std::vector<std::string> dns = usersInGroup(1, 1600);
    for (std::size_t start = 0; start < 1500; start += 100) {
        const std::vector<std::string> batch(dns.begin() + static_cast<long>(start),
                                             dns.begin() + static_cast<long>(start + 100));
        world.directory->listFor(ExpandWorld::dnFilter(batch, false), batch);
    }
    world.binding->setBinding(std::make_unique<PartialReadBinding>(world.directory, "VEXO.TEST", 1500, 11));
    RecordCapture diag("diag.base.objecthelper.group", Logger::DIAG);
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    EXPECT_EQ(records("Continuing to process 1500 members for group " + GROUP_DN), 1U);
    EXPECT_EQ(world.searches().size(), 15U);
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers").size(), 1500U);
}

TEST_F(GroupExpandMembers, MemberReadFailingWithoutValues)
{
    usersInGroup(1, 2);
    world.binding->setBinding(std::make_unique<PartialReadBinding>(world.directory, "VEXO.TEST", 0, 11));
    ADObject group = world.groupObject(GROUP_DN);
    DoneGroups done;
    EXPECT_FALSE(fetchGroupUsers(group, done, 0x207));
    EXPECT_EQ(records("No members to process for group " + GROUP_DN + ".  Does this group still exist?"), 1U);
    EXPECT_TRUE(world.searches().empty());
    EXPECT_TRUE(GroupObjectHelper::expansionStack().empty());
}

TEST_F(GroupExpandMembers, FailingNestedWalkRestoresTheOldLists)
{
    std::shared_ptr<Directory> other = std::make_shared<Directory>();
    world.addDomain("B.TEST", other);
    const std::string bDN = "CN=B,DC=b,DC=test";
    other->put(Guid(hex32(6)), bDN,
               {{"objectCategory", {GROUP_CATEGORY}},
                {"_SID", {ExpandWorld::sidOf(6)}},
                {"groupType", {"2147483650"}},
                {"member", {ExpandWorld::value(7, "CN=x,DC=b,DC=test")}}});
    other->listFor(ExpandWorld::dnFilter({bDN}, false), {bDN});
    // B's member read fails as an unreachable server does.
    for (int i = 0; i < 8; ++i)
        other->fail("getAttributeValues", Failure::ldap(SERVER_DOWN));
    world.group(1, GROUP_DN, {ExpandWorld::value(6, bDN)});
    ADObject group = world.groupObject(GROUP_DN);
    group["_Members"] = "old";
    group["_ExpandedADMembers"] = "S-1-5-21-1-2-3-77";
    ADObject original = group;
    RecordCapture marker("base.objecthelper.group.marker");
    DoneGroups done;
    EXPECT_THROW(fetchGroupUsers(group, done, 0x207), VEXOException);
    EXPECT_FALSE(group == original);  // the handle points to the copy taken before
    EXPECT_EQ(ExpandWorld::values(group, "_Members"), std::vector<std::string>{"old"});
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers"), std::vector<std::string>{"S-1-5-21-1-2-3-77"});
    EXPECT_FALSE(group.attributeExists("member", false));
    EXPECT_EQ(records("FetchGroupUsers Fail: " + bDN + " ("), 1U);
    EXPECT_EQ(records("FetchGroupUsers Fail: " + GROUP_DN + " ("), 1U);
    EXPECT_EQ(records("). Using old lists."), 2U);
    EXPECT_TRUE(GroupObjectHelper::expansionStack().empty());
}

}  // namespace
}  // namespace vexo::test
