// The member walk against the lab's dc1 (tests/lab/directory/85-vx-groups
// and 90/91/95-vx-* data): vx-big's 1600 members in batches, nested groups
// and cycles, a group holding itself, a foreign principal, primary-group
// members, groups read by DN and computer members. Values are checked
// against what ldbsearch reads from the DC's own database; each body runs
// in a child on a /var of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "discovery/netstate.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/member_refresh.h"
#include "runtime/thread.h"
#include "runtime/timequeue.h"
#include "tests/objecthelper/support/queue_worker.h"
#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/support/group_lab.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/ldap_reject.h"

namespace vexo::test {
namespace {

std::vector<std::string> valuesOf(ADObject& object, const char* name)
{
    if (!object.attributeExists(name, false))
        return {};
    return {object[name].m_values.begin(), object[name].m_values.end()};
}

std::vector<std::string> sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

std::size_t termsIn(const std::string& filter)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = filter.find("(distinguishedName=", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

// The member searches among the counted ones: their numbers of terms.
std::vector<std::size_t> memberSearches(CountingADBinding* reads)
{
    std::vector<std::size_t> out;
    for (const auto& [filter, base] : reads->take()) {
        if (filter.rfind("(|(distinguishedName=", 0) == 0 || filter.rfind("(distinguishedName=", 0) == 0)
            out.push_back(termsIn(filter));
    }
    return out;
}

ADObject groupOf(GroupSession& session, const std::string& dn)
{
    return session.binding->fetch(dn, GroupObjectHelper::attrList(), "(objectclass=*)", 0x3, false);
}

TEST(GroupExpandPeer, BigGroupInBatchesOfOneHundred)
{
    const Lab lab = Lab::fromEnvironment();
    auto big = stored(lab, "(sAMAccountName=vx-big)");
    const std::vector<std::string> sids =
        sorted(allValues(lab, "(memberOf=" + big["distinguishedName"] + ")", "objectSid"));
    ASSERT_EQ(sids.size(), 1600U);

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        CountingADBinding* reads = session.countSearches(lab);
        ADObject group = groupOf(session, big["distinguishedName"]);
        ASSERT_TRUE(group);
        group["_Members"] = "before";
        reads->take();
        DoneGroups done;
        EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
        const std::vector<std::size_t> searches = memberSearches(reads);
        EXPECT_EQ(searches.size(), 16U);
        for (const std::size_t terms : searches)
            EXPECT_LE(terms, 100U);
        EXPECT_EQ(valuesOf(group, "_ExpandedADMembers"), sids);
        EXPECT_EQ(valuesOf(group, "_Members"), std::vector<std::string>{"before"});

        // Forced again with every member cached (and still fresh however long
        // the first walk took): no member search.
        ScopedKey refresh("agentrix.cache.refresh", "3600");
        DoneGroups again;
        EXPECT_TRUE(fetchGroupUsers(group, again, 0x20f));
        EXPECT_TRUE(memberSearches(reads).empty());
        EXPECT_EQ(valuesOf(group, "_ExpandedADMembers"), sids);
    });
}

TEST(GroupExpandPeer, BigGroupUnixMembers)
{
    const Lab lab = Lab::fromEnvironment();
    auto big = stored(lab, "(sAMAccountName=vx-big)");
    std::vector<std::string> names;
    std::vector<std::string> keys;
    for (int i = 1; i <= 20; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "b%04d", i);
        names.emplace_back(name);
        keys.push_back(toLower("CN=vx-" + std::string(name) + ",OU=vexo," + domainToDN(lab.domain())));
    }

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        ADObject group = groupOf(session, big["distinguishedName"]);
        ASSERT_TRUE(group);
        DoneGroups done;
        EXPECT_TRUE(fetchGroupUsers(group, done, 0x7));
        EXPECT_EQ(valuesOf(group, "_Members"), names);
        EXPECT_EQ(valuesOf(group, "_MembersDN"), sorted(keys));
    });
}

TEST(GroupExpandPeer, NestedGroupsCyclesAndSelf)
{
    const Lab lab = Lab::fromEnvironment();
    auto g1 = stored(lab, "(sAMAccountName=vx-g1)");
    auto g2 = stored(lab, "(sAMAccountName=vx-g2)");
    auto g3 = stored(lab, "(sAMAccountName=vx-g3)");
    auto cycA = stored(lab, "(sAMAccountName=vx-cycA)");
    auto cycB = stored(lab, "(sAMAccountName=vx-cycB)");
    auto self = stored(lab, "(sAMAccountName=vx-self)");

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        RecordCapture capture("base.objecthelper.group");
        ADObject nested = groupOf(session, g1["distinguishedName"]);
        DoneGroups done;
        EXPECT_TRUE(fetchGroupUsers(nested, done, 0x7));
        EXPECT_EQ(valuesOf(nested, "_SubGroups"), sorted({g2["distinguishedName"], g3["distinguishedName"]}));
        EXPECT_EQ(valuesOf(nested, "_Members"), std::vector<std::string>{"u3"});

        ADObject a = groupOf(session, cycA["distinguishedName"]);
        DoneGroups cycle;
        EXPECT_TRUE(fetchGroupUsers(a, cycle, 0x7));
        EXPECT_EQ(RecordCapture::count("group " + cycB["distinguishedName"] + " skipping donegroup " +
                                       cycA["distinguishedName"] + " "),
                  1U);
        EXPECT_EQ(RecordCapture::count("group " + cycB["distinguishedName"] +
                                       " is expanded incompletely, write partial object to cache"),
                  1U);
        EXPECT_FALSE(a.attributeExists("_SubGroupsIncompletelyExpanded", false));
        EXPECT_EQ(valuesOf(a, "_SubGroups"), std::vector<std::string>{cycB["distinguishedName"]});
        EXPECT_EQ(valuesOf(a, "_Members"), (std::vector<std::string>{"cu1", "cu2"}));

        ADObject s = groupOf(session, self["distinguishedName"]);
        DoneGroups selfDone;
        EXPECT_TRUE(fetchGroupUsers(s, selfDone, 0x7));
        EXPECT_TRUE(valuesOf(s, "_SubGroups").empty());
        EXPECT_EQ(RecordCapture::count("group " + self["distinguishedName"] + " skipping donegroup " +
                                       self["distinguishedName"] + " "),
                  1U);
    });
}

TEST(GroupExpandPeer, ForeignPrincipalGoesThroughTheOtherDomainPath)
{
    const Lab lab = Lab::fromEnvironment();
    auto fsp = stored(lab, "(sAMAccountName=vx-fsp)");

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        RecordCapture capture("base.objecthelper.group");
        ADObject group = groupOf(session, fsp["distinguishedName"]);
        DoneGroups done;
        EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
        const std::vector<std::string> taken = RecordCapture::take();
        const std::vector<std::string> expected = {
            "fetching 1 objects from other domains, number of other domains 1",
            "fetching members of group from other domain '" + lab.domain() + "'",
            "fetching 1 objects from other foreign forest domains, number of other foreign forest domains 1",
        };
        auto at = taken.begin();
        for (const std::string& line : expected) {
            at = std::find_if(at, taken.end(), [&line](const std::string& r) { return r.find(line) != std::string::npos; });
            EXPECT_NE(at, taken.end()) << line;
        }
        EXPECT_TRUE(std::any_of(taken.begin(), taken.end(),
                                [](const std::string& r) { return r.find("S-1-5-11") != std::string::npos; }));
    });
}

TEST(GroupExpandPeer, PrimaryGroupMembers)
{
    const Lab lab = Lab::fromEnvironment();
    auto prim = stored(lab, "(sAMAccountName=vx-prim)");

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        ScopedKey primary("agentrix.get.primarygroup.membership", "true");
        ADObject group = groupOf(session, prim["distinguishedName"]);
        DoneGroups done;
        fetchGroupUsers(group, done, 0x7);
        EXPECT_EQ(sorted(valuesOf(group, "_Members")), (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));
    });
}

TEST(GroupExpandPeer, GroupsByDNAndComputerMembers)
{
    const Lab lab = Lab::fromEnvironment();
    auto staff = stored(lab, "(sAMAccountName=vx-staff)");
    auto u1 = stored(lab, "(sAMAccountName=vx-u1)");
    auto hosts = stored(lab, "(sAMAccountName=vx-hosts)");
    const std::string domainDN = domainToDN(lab.domain());

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        RecordCapture capture("base.objecthelper.group");
        for (const std::string& dn : {staff["distinguishedName"], toLower(staff["distinguishedName"])}) {
            ADObject group = fetchGroupMembersDN(dn);
            ASSERT_TRUE(group) << dn;
            EXPECT_EQ(sorted(valuesOf(group, "_Members")), (std::vector<std::string>{"u1", "u2"}));
            EXPECT_FALSE(NetworkState::threadContext().inBulkFetch);
        }
        EXPECT_FALSE(fetchGroupMembersDN(u1["distinguishedName"]));
        const std::string fsp = "CN=S-1-5-11,CN=ForeignSecurityPrincipals," + domainDN;
        EXPECT_FALSE(fetchGroupMembersDN(fsp));
        EXPECT_EQ(RecordCapture::count("fetchGroupMembersDN group " + toLower(fsp) + " not found"), 1U);

        ADObject group = groupOf(session, hosts["distinguishedName"]);
        std::list<std::string> visited;
        fetchGroupComputers(group, visited, 0x7);
        EXPECT_EQ(valuesOf(group, "_Computers"),
                  (std::vector<std::string>{"c1.vexolab.test", "c2.vexolab.test", "c3.vexolab.test"}));
    });
}

TEST(GroupExpandPeer, UnreachableDirectoryKeepsTheOldLists)
{
    const Lab lab = Lab::fromEnvironment();
    auto staff = stored(lab, "(sAMAccountName=vx-staff)");
    const std::string dn = staff["distinguishedName"];

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        RecordCapture capture("base.objecthelper.group");
        RecordCapture marker("base.objecthelper.group.marker");
        ADObject group = groupOf(session, dn);
        ASSERT_TRUE(group);
        group["_Members"] = "old";
        // Rejected while the binding is healthy: the walk's read fails.
        LdapPortsRejected rejected(lab.dcIp());
        EXPECT_FALSE(refreshGroupUsers(group, 0xf));
        EXPECT_EQ(valuesOf(group, "_Members"), std::vector<std::string>{"old"});
        EXPECT_EQ(RecordCapture::count("FetchGroupUsers Fail: " + dn + " ("), 1U);
        EXPECT_EQ(RecordCapture::count("refreshGroupUsers " + dn + ": failed. Try again later"), 1U);
        DoneGroups done;
        EXPECT_FALSE(fetchGroupUsers(group, done, 0x7));
        EXPECT_EQ(RecordCapture::count("FetchGroupUsers Skip (disconnected): " + dn), 1U);
        // A group read by DN meanwhile leaves the thread's flag clear.
        fetchGroupMembersDN(dn);
        EXPECT_FALSE(NetworkState::threadContext().inBulkFetch);
    });
}

// The cached copy's Unix list once wanted holds (at most 60 s).
bool waitForCachedMembers(VexoCache& cache, const Guid& guid, const std::function<bool(ADObject&)>& wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        ADObject cached = cache.fetch(guid);
        if (cached && wanted(cached))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(GroupExpandPeer, BackgroundRefreshOnItsQueue)
{
    const Lab lab = Lab::fromEnvironment();
    auto staff = stored(lab, "(sAMAccountName=vx-staff)");
    auto u2 = stored(lab, "(sAMAccountName=vx-u2)");
    const std::string u2DN = u2["distinguishedName"];
    const RestoredAtExit restore(lab, "dn: " + u2DN + "\nchangetype: modify\nreplace: uid\nuid: u2\n-\nreplace: "
                                      "uidNumber\nuidNumber: 20002\n");

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        RecordCapture capture("base.objecthelper.group");
        ADObject group = groupOf(session, staff["distinguishedName"]);
        DoneGroups done;
        ASSERT_TRUE(fetchGroupUsers(group, done, 0x7));
        ASSERT_EQ(sorted(valuesOf(group, "_Members")), (std::vector<std::string>{"u1", "u2"}));
        const Guid guid = group.getGuid();
        const long long built = std::stoll(entryValue(session.cache.fetch(guid), "_UnixMembershipAcquired"));

        TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
        ASSERT_NE(queue, nullptr);
        Thread worker;
        worker.start("bg-SECOND", &timeQueueWorker, queue);
        struct StopWorker {
            Thread& thread;
            ~StopWorker() { delRunQueue("bg-SECOND", &thread); }
        } stop{worker};

        // Expired: answered from the cache at once, rebuilt by the worker.
        ClockShift later(7200);
        ADObject expired = session.cache.fetch(guid);
        checkMembershipRefresh(expired, 0x7, 0, nullptr);
        EXPECT_EQ(RecordCapture::count("checkGroupMembership: returning group's members from cache " +
                                       staff["distinguishedName"]),
                  1U);
        EXPECT_TRUE(waitForCachedMembers(session.cache, guid, [built](ADObject& cached) {
            return std::stoll(entryValue(cached, "_UnixMembershipAcquired")) > built;
        }));

        // u2 is no Unix user any more: once it is read again, a refresh that
        // rebuilds nothing drops it without searching the members.
        ldapModify(lab, session.machineCache(),
                   "dn: " + u2DN + "\nchangetype: modify\ndelete: uid\n-\ndelete: uidNumber\n");
        ADObject user = session.binding->fetch(u2DN, vexo::attrListForCategory("Person"), "(objectclass=*)", 0x2, false);
        ASSERT_TRUE(user);
        EXPECT_FALSE(user.attributeExists("_UnixName", true));
        CountingADBinding* reads = session.countSearches(lab);
        ClockShift muchLater(7200);
        ADObject again = session.cache.fetch(guid);
        checkMembershipRefresh(again, 0x7, 0, nullptr);
        EXPECT_TRUE(waitForCachedMembers(session.cache, guid, [](ADObject& cached) {
            return valuesOf(cached, "_Members") == std::vector<std::string>{"u1"};
        }));
        ADObject cached = session.cache.fetch(guid);
        EXPECT_EQ(valuesOf(cached, "_MembersDN").size(), 1U);
        EXPECT_GE(RecordCapture::count("update visible: not a unix user"), 1U);
        EXPECT_TRUE(memberSearches(reads).empty());
    });
}

}  // namespace
}  // namespace vexo::test
