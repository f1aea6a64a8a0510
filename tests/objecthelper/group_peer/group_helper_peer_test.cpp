// The group helper against the lab's dc1: the groups and users of
// tests/lab/directory/85-vx-groups.samba-tool read through an agent whose
// caching binding runs over the self-healing binding (the administrator's
// ticket as its machine cache, its cache file in the test's own directory),
// with the RFC 2307 preset of the scripted schema at zone level 1. Values
// are checked against what ldbsearch reads from the DC's own database. Each
// body runs in a child on a /var of its own; an object a test changes is
// put back before it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "msrpc/ntlmdomainmap.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/userlookup.h"
#include "runtime/string_util.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/objecthelper/support/group_lab.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/user_unit/user_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "tests/support/port_counter.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

// Reads an index file into a map. The dump gives keys as hex, which are decoded to readable names
// here, while the values stay hex so that they compare directly with Guid::toHex().
std::map<std::string, std::string> indexFile(const std::string& path)
{
    std::map<std::string, std::string> out;
    for (const auto& record : bdbDump(path).records)
        out[bytesOfHex(record.first)] = record.second;
    return out;
}

// Tells a remembered miss from a plain one. A null handle gives false, because the handle is
// tested before its attributes; a true result means that an object came back carrying the negative
// marker.
bool negative(ADObject& object) { return object && object.attributeExists("_negativeResponse", false); }

std::string guidText(ADObject& object) { return guidToString(object.getGuid().bytes()); }

// Follows one group through lookup by gid, Unix name and account name, and checks that each gives
// the same GUID. The first lookup also has to leave the index records behind.
TEST(GroupHelperPeer, StaffIsFoundByEveryNameAndIndexed)
{
    const Lab lab = Lab::fromEnvironment();
    auto staff = stored(lab, "(sAMAccountName=vx-staff)");
    // Stops early if the lab has no such group; otherwise the later comparisons would run against
    // empty strings.
    ASSERT_FALSE(staff["objectGUID"].empty());
    const std::string realm = toUpper(lab.domain());

    // The expected values were read before this point because the child has its own /var, which
    // hides the DC's database.
    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        RecordCapture capture("base.objecthelper.group");
        ADObject byGid = GroupObjectHelper::findGroupByGID(10001, true, 0x3);
        ASSERT_TRUE(hasObject(byGid));
        EXPECT_EQ(guidText(byGid), staff["objectGUID"]);
        EXPECT_EQ(valueOf(byGid, "_Gid"), "10001");
        EXPECT_EQ(valueOf(byGid, "_UnixName"), "vx-staff");
        EXPECT_EQ(valueOf(byGid, "_NtlmName"), "VEXOLAB+vx-staff");
        EXPECT_EQ(valueOf(byGid, "canonicalName"), staff["canonicalName"]);

        // The files are read right after the gid lookup and before any lookup by name, so the name
        // keys found here must come from that first lookup.
        const std::map<std::string, std::string> gid = indexFile("/var/tolvenor/gid.idx");
        const std::map<std::string, std::string> gname = indexFile("/var/tolvenor/gname.idx");
        const std::string hex = byGid.getGuid().toHex();
        // map::at throws on a missing key, so presence is asserted first and a missing record
        // shows up as a plain test failure.
        ASSERT_EQ(gid.count("10001"), 1U);
        EXPECT_EQ(gid.at("10001"), hex);
        for (const std::string& key : {std::string("vx-staff"), staff["canonicalName"], "~:SAM:VX-STAFF@" + realm}) {
            ASSERT_EQ(gname.count(key), 1U) << key;
            EXPECT_EQ(gname.at(key), hex) << key;
        }

        for (const std::string& name : {std::string("vx-staff")}) {
            ADObject byName = GroupObjectHelper::findGroupByUnixName(name, true, 0x3);
            EXPECT_EQ(guidText(byName), staff["objectGUID"]);
        }
        // A plain account name and one qualified with the domain must lead to the same group, both
        // through the cache and straight from the directory.
        for (const std::string& name : {std::string("vx-staff"), "vx-staff@" + lab.domain()}) {
            ADObject byAccount = GroupObjectHelper::findGroupBySamAccountName(name, 0x3);
            ASSERT_TRUE(hasObject(byAccount)) << name;
            EXPECT_EQ(guidText(byAccount), staff["objectGUID"]) << name;
            // Without the cache the directory answers.
            ADObject fresh = GroupObjectHelper::findGroupBySamAccountName(name, 0x2);
            ASSERT_TRUE(hasObject(fresh)) << name;
            EXPECT_EQ(guidText(fresh), staff["objectGUID"]) << name;
        }

        // An unknown plain name: the domain, then the global catalog on
        // its own port; a negative entry. The zone's schema read its zone
        // object through the catalog already: a fresh connection shows the
        // lookup's own visit.
        session.agent->agentGCBinding()->setBinding(std::make_unique<ADBinding>(
            lab.realm(), session.machineCache(), &session.agent->krbContext, true, "", ""));
        // Created after the catalog binding is replaced and just before the lookup, so earlier
        // connections don't count. The check below asks for at least one connection, since their
        // exact number doesn't matter.
        const TcpConnectCounter toTheCatalog(lab.dcIp(), 3268);
        ADObject none = GroupObjectHelper::findGroupBySamAccountName("vx-nosuch", 0x3);
        // The miss comes back as an object with the negative marker, because the directory was
        // reachable and gave a definite answer.
        EXPECT_TRUE(negative(none));
        EXPECT_EQ(session.agent->bindings.count("$"), 1U);
        EXPECT_GE(toTheCatalog.count(), 1);
        EXPECT_EQ(RecordCapture::count("Can't find group 'vx-nosuch'"), 1U);
    });
}

// A user without a group of their own name gets a private group made up from the user entry. A
// real group with the same gid takes precedence and hides it; jdoe shows the first case and kdoe
// the second.
TEST(GroupHelperPeer, PrivateAndHidingGroups)
{
    const Lab lab = Lab::fromEnvironment();
    auto jdoe = stored(lab, "(sAMAccountName=jdoe)");
    auto kgrp = stored(lab, "(sAMAccountName=vx-kgrp)");

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        RecordCapture capture("base.objecthelper.group");
        ADObject mine = GroupObjectHelper::findGroupByUnixName("jdoe", true, 0x3);
        ASSERT_TRUE(hasObject(mine));
        // The made-up group has no entry in the directory, so its DN is formed by putting a fixed
        // name in front of the user's DN. Its gid is 5001 and its only member is the user.
        EXPECT_EQ(mine.getDN(), "CN=AutoPrivateGroup," + jdoe["distinguishedName"]);
        EXPECT_EQ(valueOf(mine, "_Gid"), "5001");
        EXPECT_EQ(valueOf(mine, "_Members"), "jdoe");
        EXPECT_EQ(valueOf(mine, "_FakeObject"), "TRUE");
        ADObject byGid = GroupObjectHelper::findGroupByGID(5001, true, 0x3);
        ASSERT_TRUE(hasObject(byGid));
        EXPECT_EQ(valueOf(byGid, "_UnixName"), "jdoe");

        // kdoe's private group would need gid 5002, which vx-kgrp already holds. Returning both
        // would give two groups one gid, so the name lookup finds nothing and logs why.
        EXPECT_FALSE(hasObject(GroupObjectHelper::findGroupByUnixName("kdoe", true, 0x1)));
        EXPECT_EQ(RecordCapture::count("findByName: Group vx-kgrp(5002) hides private group for User kdoe(5002)"), 1U);
        // The same gid asked for directly gives the real group, which confirms that 5002 resolves
        // and that only the private group is held back.
        ADObject hiding = GroupObjectHelper::findGroupByGID(5002, true, 0x3);
        EXPECT_EQ(guidText(hiding), kgrp["objectGUID"]);
    });
}

// A miss may be remembered only when the directory has answered. If an outage were stored as a
// negative entry, an existing group would seem to be gone even after the connection came back.
TEST(GroupHelperPeer, UnreachableDirectoryLeavesNoNegativeEntry)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        // Reached: the miss is remembered.
        ADObject remembered = GroupObjectHelper::findGroupByGID(55556, true, 0x3);
        EXPECT_TRUE(negative(remembered));
        LdapPortsRejected rejected(lab.dcIp());
        // Uses another gid than the lookup above. With 55556 the remembered miss could answer, and
        // the rejected ports would not be tested.
        ADObject miss = GroupObjectHelper::findGroupByGID(55555, true, 0x3);
        EXPECT_FALSE(hasObject(miss));
        // The pair of checks matters: no object was found, and the result doesn't carry the marker
        // either. A negative entry would pass the first check alone.
        EXPECT_FALSE(negative(miss));
    });
}

// A nested group's expanded members go stale when one of its sub groups changes. The test asks the
// same question before and after changing one of two sub groups.
TEST(GroupHelperPeer, ChangedSubGroupIsSeen)
{
    const Lab lab = Lab::fromEnvironment();
    auto g1 = stored(lab, "(sAMAccountName=vx-g1)");
    auto g2 = stored(lab, "(sAMAccountName=vx-g2)");
    auto g3 = stored(lab, "(sAMAccountName=vx-g3)");
    // The DN goes into the change records below, which would name no entry if it were empty.
    ASSERT_FALSE(g3["distinguishedName"].empty());
    // Prepared before the change is made, so the description is removed again even if a check in
    // the body fails.
    const RestoredAtExit restore(lab, "dn: " + g3["distinguishedName"] + "\nchangetype: modify\ndelete: description\n");

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        const char* const* attrs = GroupObjectHelper::attrList();
        // Brings both sub groups into the cache first, so there are known copies for the later
        // comparison with the directory.
        for (const std::string& dn : {g2["distinguishedName"], g3["distinguishedName"]})
            ASSERT_TRUE(session.binding->fetch(dn, attrs, "(objectclass=*)", 0x3, false)) << dn;
        ADObject group = session.binding->fetch(g1["distinguishedName"], attrs, "(objectclass=*)", 0x3, false);
        ASSERT_TRUE(group);
        // The sub group list is set by hand on the fetched object, so the check depends on exactly
        // these two DNs and not on how membership was expanded.
        group["_SubGroups"] = ADValues{g2["distinguishedName"], g3["distinguishedName"]};
        group["_Members"] = ADValues{};
        RecordCapture capture("base.objecthelper.group");
        // The baseline: right after the fetch nothing has changed. Without it, a function that
        // always asked for a refresh would pass the second check.
        EXPECT_FALSE(GroupObjectHelper::subGroupsNeedRefresh(group, 0));
        EXPECT_EQ(RecordCapture::count("no sub groups change found"), 1U);

        // Over LDAP: the sandbox's /var hides the DC's own database.
        ldapModify(lab, session.machineCache(), "dn: " + g3["distinguishedName"] +
                           "\nchangetype: modify\nreplace: description\ndescription: changed by the peer test\n");
        EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(group, 0));
        // Only vx-g3 was modified, so the count must be 1 of the 2 sub groups.
        EXPECT_EQ(RecordCapture::count("group " + g1["distinguishedName"] + " found 1 sub groups changed"), 1U);
    });
}

// When a group's account name changes, reading it again must both add the new index key and remove
// the old one. A key left behind would still lead from the former name to this group.
TEST(GroupHelperPeer, RenamedGroupLosesItsOldAccountKey)
{
    const Lab lab = Lab::fromEnvironment();
    auto ren = stored(lab, "(sAMAccountName=vx-ren)");
    ASSERT_FALSE(ren["distinguishedName"].empty());
    // Addresses the group by its DN, which a change of sAMAccountName leaves as it is, so the
    // restore still finds the entry after the rename.
    const RestoredAtExit restore(lab, "dn: " + ren["distinguishedName"] +
                                          "\nchangetype: modify\nreplace: sAMAccountName\nsAMAccountName: vx-ren\n");
    const std::string realm = toUpper(lab.domain());

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        const char* const* attrs = GroupObjectHelper::attrList();
        ADObject before = session.binding->fetch(ren["distinguishedName"], attrs, "(objectclass=*)", 0x3, false);
        ASSERT_TRUE(before);
        // Proves that the old key was there to begin with; its absence at the end would otherwise
        // show nothing.
        EXPECT_EQ(indexFile("/var/tolvenor/gname.idx").count("~:SAM:VX-REN@" + realm), 1U);

        ldapModify(lab, session.machineCache(),
                   "dn: " + ren["distinguishedName"] +
                       "\nchangetype: modify\nreplace: sAMAccountName\nsAMAccountName: vx-ren2\n");
        // Every cached copy counts as expired: the directory is read again.
        ObjectHelper::setAllObjectsExpired(netNow() + 1);
        ADObject after = session.binding->fetch(ren["distinguishedName"], attrs, "(objectclass=*)", 0x3, false);
        // Takes the expiry mark back so that it affects only the one fetch above.
        ObjectHelper::setAllObjectsExpired(0);
        ASSERT_TRUE(after);
        EXPECT_EQ(valueOf(after, "sAMAccountName"), "vx-ren2");
        // A new dump is needed, since the map holds the file as it was when read. One key must be
        // gone and the other present.
        const std::map<std::string, std::string> gname = indexFile("/var/tolvenor/gname.idx");
        EXPECT_EQ(gname.count("~:SAM:VX-REN@" + realm), 0U);
        EXPECT_EQ(gname.count("~:SAM:VX-REN2@" + realm), 1U);
    });
}

// Active Directory doesn't list primary group members in the group's member attribute; each user
// names the group by number instead. They have to be searched for, and the search must go on past
// its first page.
TEST(GroupHelperPeer, PrimaryGroupMembersInPagesOfTwo)
{
    const Lab lab = Lab::fromEnvironment();
    auto prim = stored(lab, "(sAMAccountName=vx-prim)");
    // primaryGroupID holds only the last part of the group's SID. For a SID ending in "-1105", the
    // text after the last dash is "1105", and that is what the search filter needs.
    const std::string rid = prim["objectSid"].substr(prim["objectSid"].rfind('-') + 1);
    std::vector<std::string> sids = allValues(lab, "(primaryGroupID=" + rid + ")", "objectSid");
    // Five users at two to a page take three pages of 2, 2 and 1, so both a continued page and a
    // partly filled last one are covered.
    ASSERT_EQ(sids.size(), 5U);

    clientSandbox().run([&] {
        freshNetworkState();
        GroupSession session(lab);
        ScopedKey pageSize("agentrix.paged.search.max", "2");
        ADObject group = session.binding->fetch(prim["distinguishedName"], GroupObjectHelper::attrList(),
                                                "(objectclass=*)", 0x2, false);
        ASSERT_TRUE(group);
        ADAttribute members("_Members");
        RecordCapture capture("base.objecthelper.group");
        // One call fills two results: the users' SIDs go into _ExpandedADMembers on the group, and
        // their Unix names into the attribute passed in.
        addPrimaryGroupUsers(session.binding, group, members, 0);
        std::vector<std::string> got(group["_ExpandedADMembers"].m_values.begin(), group["_ExpandedADMembers"].m_values.end());
        // Both sides are sorted because the search promises no order. The full comparison then
        // catches a user lost or repeated between two pages.
        std::sort(got.begin(), got.end());
        std::sort(sids.begin(), sids.end());
        EXPECT_EQ(got, sids);
        std::vector<std::string> names(members.m_values.begin(), members.m_values.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));
        EXPECT_EQ(RecordCapture::count("Problems finding user's"), 0U);
    });
}

}  // namespace
}  // namespace vexo::test
