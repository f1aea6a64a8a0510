// The auto zone against the lab's dc1: an agent whose caching binding runs
// over the self-healing binding (the administrator's ticket as its machine
// cache), the joined domain's SID and a two-way entry for it in the
// domain list, and the schema the factory makes for "NULL_AUTO" at zone
// level 1. Expected values come from the DC's own database (ldbsearch).
// Each body runs in a child on a /var of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "cache/session_data.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/member_refresh.h"
#include "runtime/string_util.h"
#include "schema/autoschema.h"
#include "schema/autoschema_markers.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/group_lab.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/user_unit/user_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/port_counter.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

bool present(ADObject& object) { return object && !object.attributes().empty(); }

// The lab session with the auto zone at level 1 in place of the scripted
// schema, and the agent knowing the joined domain's SID.
class AutoSession {
public:
    AutoSession(const Lab& lab, const std::string& domainSid) : m_session(lab)
    {
        ADAgent& agent = *m_session.agent;
        agent.domainSid = SID(domainSid);
        agent.domainInfo->clear();
        ADObject joined{std::string()};
        joined["cn"] = toUpper(lab.domain());
        joined["trustDirection"] = 3;
        joined.setSID(domainSid);
        agent.domainInfo->push_back(joined);
        std::unique_ptr<ExtSchema> made = createSchema("NULL_AUTO", "", 1);
        schema = std::shared_ptr<AutoSchema>(static_cast<AutoSchema*>(made.release()));
        m_session.level.reset();
        m_session.level = std::make_unique<LevelOne>(schema);
        GroupObjectHelper::resetAttrLists();
    }
    ADAgent& agent() { return *m_session.agent; }

    std::shared_ptr<AutoSchema> schema;

private:
    GroupSession m_session;
};

struct Account {
    std::string dn;
    std::string sid;
    uint32_t rid = 0;
    uint32_t subAuthority2 = 0;
};

Account account(const Lab& lab, const std::string& sam)
{
    auto values = stored(lab, "(sAMAccountName=" + sam + ")");
    Account out;
    out.dn = values["distinguishedName"];
    out.sid = values["objectSid"];
    const SID sid(out.sid);
    out.rid = sid.getRid();
    out.subAuthority2 = sid.getSubAuthority(2);
    return out;
}

std::string domainSidOf(const Account& any) { return SID(any.sid).domainSID().toString(); }

TEST(AutoZonePeer, IdentitiesDerivedFromTheSid)
{
    const Lab lab = Lab::fromEnvironment();
    const Account u1 = account(lab, "vx-u1");
    ASSERT_FALSE(u1.sid.empty());
    const uint32_t uid = ((u1.subAuthority2 & 511U) << 22) | u1.rid;

    clientSandbox().run([&] {
        freshNetworkState();
        AutoSession session(lab, domainSidOf(u1));
        CacheOps ops = 0x3;
        ADObject user = session.schema->findByUnixName("vx-u1", "Person", ops);
        ASSERT_TRUE(present(user));
        EXPECT_EQ(entryValue(user, "_Uid"), std::to_string(uid));
        EXPECT_EQ(entryValue(user, "_Gid"), std::to_string(uid));
        EXPECT_EQ(entryValue(user, "_UnixName"), "vx-u1");
        EXPECT_EQ(entryValue(user, "_LoginShell"), "/bin/bash");
        EXPECT_EQ(entryValue(user, "_HomeDirectory"), "/home/vx-u1");

        // Back from the id: one search of the global catalog by SID.
        const TcpConnectCounter toTheCatalog(lab.dcIp(), 3268);
        ADObject byId = session.schema->findByUnixID(uid, "Person", ops);
        ASSERT_TRUE(present(byId));
        EXPECT_EQ(toLower(byId.getDN()), toLower(u1.dn));
        EXPECT_GE(toTheCatalog.count(), 1);

        EXPECT_FALSE(session.schema->findByUPN("vx-u1@" + lab.domain(), "Person", ops));
    });
}

TEST(AutoZonePeer, GuidIdsUnderTheAppleScheme)
{
    const Lab lab = Lab::fromEnvironment();
    const Account u1 = account(lab, "vx-u1");
    auto values = stored(lab, "(sAMAccountName=vx-u1)");
    const Guid guid(guidFromString(values["objectGUID"]));
    const uint8_t* b = guid.data();
    const uint32_t uid = (static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24)) &
                         0x7FFFFFFFU;

    clientSandbox().run([&] {
        freshNetworkState();
        ScopedKey apple("auto.schema.apple_scheme", "true");
        AutoSession session(lab, domainSidOf(u1));
        CacheOps ops = 0x3;
        ADObject user = session.schema->findByUnixName("vx-u1", "Person", ops);
        ASSERT_TRUE(present(user));
        EXPECT_EQ(entryValue(user, "_Uid"), std::to_string(uid));
        ADObject byId = session.schema->findByUnixID(uid, "Person", ops);
        ASSERT_TRUE(present(byId));
        EXPECT_EQ(toLower(byId.getDN()), toLower(u1.dn));
    });
}

TEST(AutoZonePeer, DisabledAccountsAndBuiltinGroupsGetNothing)
{
    const Lab lab = Lab::fromEnvironment();
    const Account off = account(lab, "vx-off");
    ASSERT_FALSE(off.sid.empty());

    clientSandbox().run([&] {
        freshNetworkState();
        AutoSession session(lab, domainSidOf(off));
        ADObject user = session.agent().find(off.dn, GroupObjectHelper::userOrGroupAttrList(), 0x2);
        ASSERT_TRUE(present(user));
        EXPECT_EQ(entryValue(user, "userAccountControl"), "514");
        session.schema->loadAttributes(user, user);
        EXPECT_FALSE(user.attributeExists("_Uid", false));
        EXPECT_FALSE(user.attributeExists("_UnixName", false));

        ADObject admins = session.agent().find("CN=Administrators,CN=Builtin," + domainToDN(lab.domain()),
                                               GroupObjectHelper::userOrGroupAttrList(), 0x2);
        ASSERT_TRUE(present(admins));
        session.schema->loadAttributes(admins, admins);
        EXPECT_FALSE(admins.attributeExists("_Gid", false));
        EXPECT_FALSE(admins.attributeExists("_UnixName", false));
    });
}

TEST(AutoZonePeer, AllowListsAndSecurityGroups)
{
    const Lab lab = Lab::fromEnvironment();
    const Account alice = account(lab, "vx-alice");
    const Account u1 = account(lab, "vx-u1");
    const Account u2 = account(lab, "vx-u2");
    const Account u3 = account(lab, "vx-u3");
    const Account bob = account(lab, "vx-bob");
    const Account staff = account(lab, "vx-staff");

    clientSandbox().run([&] {
        freshNetworkState();
        AutoSession session(lab, domainSidOf(alice));
        RecordCapture capture("base.schema.auto");
        ScopedKey users("auto.schema.allow.users", "vx-alice");
        ScopedKey groups("auto.schema.allow.groups", "vx-staff,vx-dist");
        const std::string base = domainToDN(lab.domain());
        auto read = [&](const Account& a) {
            return session.agent().find(a.dn, GroupObjectHelper::userOrGroupAttrList(), 0x3);
        };
        for (const Account* admitted : {&alice, &u1, &u2}) {
            ADObject object = read(*admitted);
            ASSERT_TRUE(present(object)) << admitted->dn;
            EXPECT_TRUE(session.schema->isObjectAllowed(object, 0x3)) << admitted->dn;
        }
        ADObject third = read(u3);
        ASSERT_TRUE(present(third));
        RecordCapture::take();
        EXPECT_FALSE(session.schema->isObjectAllowed(third, 0x3));
        EXPECT_EQ(RecordCapture::count("Group 'CN=vx-dist,OU=vexo," + base +
                                       "' was skipped because this is a distribution group"),
                  1U);
        ADObject refused = read(bob);
        EXPECT_FALSE(session.schema->isObjectAllowed(refused, 0x3));

        // The markers hold sorted SIDs.
        ADObject userMarker = session.schema->getScopeMarker(AutoSchema::USER_SCOPE, false);
        std::vector<std::string> expected = {alice.sid, u1.sid, u2.sid};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(autozone::sidList(userMarker), expected);
        ADObject groupMarker = session.schema->getScopeMarker(AutoSchema::USER_GROUP_SCOPE, false);
        std::vector<std::string> groupSids = autozone::sidList(groupMarker);
        EXPECT_TRUE(std::is_sorted(groupSids.begin(), groupSids.end()));
        EXPECT_EQ(groupSids.size(), 2U);

        // NTLM and canonical entries.
        ADObject aliceObject = read(alice);
        EXPECT_TRUE(session.schema->isObjectInList(
            aliceObject, std::make_shared<const ValueList>(ValueList{"vexolab\\vx-alice"})));
        EXPECT_TRUE(session.schema->isObjectInList(
            aliceObject, std::make_shared<const ValueList>(ValueList{lab.domain() + "/vexo/vx-alice"})));

        // Off the list: refused without a flush.
        {
            ScopedKey fewer("auto.schema.allow.users", "vx-nobody", "vx-alice");
            ADObject again = read(alice);
            EXPECT_FALSE(session.schema->isObjectAllowed(again, 0x1));
        }

        // The group refresh follows the user-group marker; vx-u1 and vx-u2
        // were read, so both members have Unix names.
        ADObject staffGroup = read(staff);
        ASSERT_TRUE(present(staffGroup));
        RecordCapture::take();
        EXPECT_TRUE(session.schema->checkAllowGroupRefresh(staffGroup));
        EXPECT_EQ(RecordCapture::count("getUsersInGroup: CN=vx-staff,OU=vexo," + base +
                                       " has 2 AD Members and 2 UNIX Members"),
                  1U);
        ADObject bobObject = read(bob);
        EXPECT_FALSE(session.schema->checkAllowGroupRefresh(bobObject));
        // The ordinary member refresh leaves an allowed group to the zone.
        RecordCapture::take();
        EXPECT_FALSE(refreshGroupUsers(staffGroup, 0x3));
        EXPECT_EQ(RecordCapture::count("getUsersInGroup: CN=vx-staff,OU=vexo," + base +
                                       " has 2 AD Members and 2 UNIX Members"),
                  1U);

        // A population without a cap leaves a complete user marker.
        {
            ScopedKey uncapped("auto.schema.search.return.max", "0");
            session.schema->populateCache(DS_USER, "");
        }
        ADObject complete = session.schema->getScopeMarker(AutoSchema::USER_SCOPE, false);
        EXPECT_TRUE(autozone::isPopulated(complete));
        EXPECT_EQ(autozone::sidList(complete), expected);

        session.schema->flushScopeMarkers();
        for (int kind : {1, 2, 3})
            EXPECT_FALSE(autozone::cachedMarker(kind)) << kind;
    });
}

// A listing of the domain's users ends at the cap; the population of the
// allow lists, on a cache that holds none of them yet, resolves the listed
// user and the security group's members into a complete user marker.
TEST(AutoZonePeer, CappedListingAndPopulatedUserMarker)
{
    const Lab lab = Lab::fromEnvironment();
    // The listed user and vx-staff's two members, sorted.
    std::vector<std::string> expected;
    for (const char* sam : {"vx-alice", "vx-u1", "vx-u2"})
        expected.push_back(account(lab, sam).sid);
    std::sort(expected.begin(), expected.end());
    const std::string memberDn = account(lab, "vx-u2").dn;
    const std::string outsiderDn = account(lab, "vx-bob").dn;
    ASSERT_FALSE(expected.front().empty());

    clientSandbox().run([&] {
        freshNetworkState();
        AutoSession session(lab, SID(expected.front()).domainSID().toString());
        // The walk skips the data set's many disabled accounts, each with
        // an INFO record: kept in memory.
        RecordCapture capture("base.schema");
        {
            ScopedKey cap("auto.schema.search.return.max", "2");
            SessionData listing;
            std::set<std::string> names;
            // The domain holds more than two enabled users; the bound only
            // keeps a walk that would not end from running on.
            int items = 0;
            for (ADObject user = listing.nextItem(DS_USER); !isEmptyObject(user) && items < 50;
                 user = listing.nextItem(DS_USER)) {
                ++items;
                names.insert(entryValue(user, "_UnixName"));
            }
            EXPECT_EQ(items, 2);
            EXPECT_EQ(names.size(), 2U);
            EXPECT_EQ(names.count(""), 0U);
            EXPECT_TRUE(listing.isListEnded(DS_USER));
        }

        ScopedKey users("auto.schema.allow.users", "vx-alice");
        ScopedKey groups("auto.schema.allow.groups", "vx-staff,vx-dist");
        ScopedKey uncapped("auto.schema.search.return.max", "0");
        session.schema->populateUsers(Props().getValueList("auto.schema.allow.users", ""),
                                      Props().getValueList("auto.schema.allow.groups", ""));
        ADObject complete = autozone::cachedMarker(AutoSchema::USER_SCOPE);
        ASSERT_TRUE(complete);
        EXPECT_TRUE(autozone::isPopulated(complete));
        EXPECT_EQ(autozone::sidList(complete), expected);
        // The complete marker decides: a listed member is in, anyone else
        // out.
        ADObject member = session.agent().find(memberDn, GroupObjectHelper::userOrGroupAttrList(), 0x3);
        ASSERT_TRUE(present(member));
        EXPECT_TRUE(session.schema->isObjectAllowed(member, 0x3));
        ADObject other = session.agent().find(outsiderDn, GroupObjectHelper::userOrGroupAttrList(), 0x3);
        ASSERT_TRUE(present(other));
        EXPECT_FALSE(session.schema->isObjectAllowed(other, 0x3));

        session.schema->flushScopeMarkers();
        for (int kind : {1, 2, 3})
            EXPECT_FALSE(autozone::cachedMarker(kind)) << kind;
    });
}

}  // namespace
}  // namespace vexo::test
