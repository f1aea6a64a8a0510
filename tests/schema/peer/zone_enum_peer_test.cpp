// The enumeration walk of a standard zone against the lab's dc1: the zone
// vx-zone6 of the directory data set as the joined zone (a KIVSchema of
// version 6 at level 1), read through the agent's caching binding over a
// counting directory binding (the agent's machine cache a copy of the
// administrator's). Expected values come from ldbsearch of the DC's own
// database. Each body runs in a child on a /var of its own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/cache.h"
#include "cache/pagesearchdata.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "objecthelper/usergroupsoh.h"
#include "runtime/properties.h"
#include "schema/kivschema.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/listed_groups.h"
#include "tests/objecthelper/support/nis_zone_session.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

std::string zone6(const Lab& lab) { return "CN=vx-zone6,CN=Zones," + domainToDN(lab.domain()); }

// The first values of the one entry filter finds below base.
std::map<std::string, std::string> ldbEntry(const Lab& lab, const std::string& base, const std::string& filter,
                                            const std::vector<std::string>& attrs)
{
    std::vector<std::string> args = {"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", base, filter};
    args.insert(args.end(), attrs.begin(), attrs.end());
    const ToolResult result = runTool(args, "", false);
    EXPECT_NE(result.output.find("# 1 entries\n"), std::string::npos) << filter << "\n" << result.output;
    return firstValues(result.output);
}

// The value of key in the extension object cn's keywords.
std::string keyword(const Lab& lab, const std::string& cn, const std::string& key)
{
    const ToolResult result = runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", zone6(lab),
                                       "(cn=" + cn + ")", "keywords"},
                                      "", false);
    const std::string wanted = "keywords: " + key + ":";
    const auto at = result.output.find(wanted);
    if (at == std::string::npos)
        return "<none>";
    const auto end = result.output.find('\n', at);
    return result.output.substr(at + wanted.size(), end - at - wanted.size());
}

std::string guidOf(const Lab& lab, const std::string& account)
{
    return ldbEntry(lab, domainToDN(lab.domain()), "(sAMAccountName=" + account + ")", {"objectGUID"})["objectGUID"];
}

std::string guidText(const ADObject& object) { return guidToString(object.getGuid().bytes()); }

// The session of vx-zone6 with page size 2; paged searches run on the
// counting binding itself (no unit for a binding of their own).
struct Zone6 {
    explicit Zone6(const Lab& lab)
        : pageSize("agentrix.paged.search.max", "2"),
          wait("agentrix.paged.search.wait.ms", "1"),
          schema(std::make_shared<KIVSchema>(6, "Dynamic_Schema_2_0", zone6(lab), 1)),
          session(lab, schema)
    {
        session.agent->dcBinding->pagedSearchSemaphore = std::make_shared<Semaphore>(0);
    }

    ScopedKey pageSize;
    ScopedKey wait;
    std::shared_ptr<KIVSchema> schema;
    ZoneSession session;
};

TEST(ZoneEnumerationPeer, UsersOfTheZoneAndTheHostsMap)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string alice = guidOf(lab, "vx-alice");
    const std::string u1 = guidOf(lab, "vx-u1");
    const std::string aliceUid = keyword(lab, "alice6", "uid");
    const std::string u1Uid = keyword(lab, "u1six", "uid");
    ASSERT_EQ(aliceUid, "61001");
    const std::string h1 = ldbEntry(lab, zone6(lab), "(&(objectClass=classStore)(!(CN=\\01*)))", {"cn"})["cn"];
    ASSERT_EQ(h1, "h1");
    clientSandbox().run([&] {
        freshNetworkState();
        Zone6 zone(lab);
        RecordCapture capture("base.schema");
        SessionData session;
        // In the directory's order, which is not the data set's.
        std::map<std::string, ADObject> users;
        for (ADObject user = session.nextItem(DS_USER); !isEmptyObject(user); user = session.nextItem(DS_USER))
            users[entryValue(user, "_UnixName")] = user;
        ASSERT_EQ(users.size(), 2U);
        ASSERT_EQ(users.count("alice6"), 1U);
        ASSERT_EQ(users.count("u1six"), 1U);
        EXPECT_EQ(guidText(users["alice6"]), alice);
        EXPECT_EQ(keyword(lab, "alice6", "login"), "alice6");
        EXPECT_EQ(entryValue(users["alice6"], "_Uid"), aliceUid);
        EXPECT_EQ(entryValue(users["alice6"], "_Gid"), keyword(lab, "alice6", "gid"));
        EXPECT_EQ(entryValue(users["alice6"], "_HomeDirectory"), keyword(lab, "alice6", "home"));
        EXPECT_EQ(guidText(users["u1six"]), u1);
        EXPECT_EQ(entryValue(users["u1six"], "_Uid"), u1Uid);
        // Five extension objects in pages of two.
        const auto pages = zone.session.reads->takePages();
        EXPECT_EQ(pages.size(), 3U);
        for (const auto& [filter, base] : pages) {
            EXPECT_EQ(filter, "(displayName=$VexoUserVersion*)");
            EXPECT_EQ(base, "CN=Users," + zone6(lab));
        }
        for (const char* cn : {"bobnologin", "ghost6", "fuser6"})
            EXPECT_EQ(RecordCapture::count(std::string("INFO  base.schema Skipping orphaned item (CN=") + cn +
                                           ",CN=Users," + zone6(lab) + ")"),
                      1U)
                << cn;
        EXPECT_TRUE(session.isListEnded(DS_USER));
        EXPECT_TRUE(zone.schema->isListEnded(session, DS_USER));

        std::vector<std::string> hosts;
        for (ADObject host = session.nextItem(DS_HOST); !isEmptyObject(host); host = session.nextItem(DS_HOST))
            hosts.push_back(entryValue(host, "cn"));
        EXPECT_EQ(hosts, std::vector<std::string>{"h1"});
    });
}

// A daemon agent's passwd override file hides u1six (named by its Windows
// Kerberos name in other letter case) from the walk; alice6 stays.
TEST(OverridePeer, APasswdOverrideHidesAUserFromTheZoneWalk)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox().seed("/etc/tolvenor/passwd.ovr", "-vx-u1@vexolab.test\n+:::::::\n").run([&] {
        freshNetworkState();
        Zone6 zone(lab);
        zone.session.agent->daemonMode = true;
        RecordCapture capture("daemon.override");
        SessionData session;
        std::vector<std::string> users;
        for (ADObject user = session.nextItem(DS_USER); !isEmptyObject(user); user = session.nextItem(DS_USER))
            users.push_back(entryValue(user, "_UnixName"));
        EXPECT_EQ(users, std::vector<std::string>{"alice6"});
        EXPECT_EQ(RecordCapture::count("removing user u1six due to override -vx-u1@vexolab.test"), 1U);
    });
}

// With cache operations 7 the caching binding reads every page of a search
// when it starts, so the list already walked is served on; the rejected
// read is the first page of the next list.
TEST(ZoneEnumerationPeer, RejectedLdapPortsEndTheWalkWithTheServerDownFailure)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox().run([&] {
        freshNetworkState();
        Zone6 zone(lab);
        SessionData session;
        ASSERT_FALSE(isEmptyObject(zone.schema->nextItem(session, DS_USER)));
        RecordCapture capture("base.schema");
        LdapPortsRejected rejected(lab.dcIp());
        std::string failure;
        try {
            (void)zone.schema->nextItem(session, DS_GROUP);
        } catch (const VEXOException& error) {
            failure = error.what();
            EXPECT_TRUE(isServerUnavailable(&error)) << failure;
        }
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(RecordCapture::count("INFO  base.schema nextItem(Group) got exception '" + failure +
                                       "' -- giving up immediately"),
                  1U);
        EXPECT_FALSE(session.cursor(DS_GROUP).pagedResults);
    });
}

TEST(ZoneEnumerationPeer, PopulateCacheStoresTheZonesUsersAndCountsItsGroups)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string alice = guidOf(lab, "vx-alice");
    const std::string u1 = guidOf(lab, "vx-u1");
    const std::string bob = guidOf(lab, "vx-bob");
    clientSandbox().run([&] {
        freshNetworkState();
        Zone6 zone(lab);
        ScopedKey groups("agentrix.zone.group.count", "");
        VexoCache& cache = *zone.session.agent->dcCache;
        zone.schema->populateCache(DS_USER, "");
        const auto stored = [&](const std::string& guid) {
            ADObject object = cache.fetch(Guid(guidFromString(guid)));
            return !isEmptyObject(object) && object.attributeExists("_UnixName", true);
        };
        EXPECT_TRUE(stored(alice));
        EXPECT_TRUE(stored(u1));
        EXPECT_FALSE(stored(bob));
        zone.schema->populateCache(DS_GROUP, "");
        EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "1");
    });
}

// The agent service's group list: the first walk fills the cache from the
// zone and marks it complete, the next one is read from the cache alone
// (dc1's LDAP ports rejected), and the zone-group count of a user's Unix
// groups walks the same cached list.
TEST(ZoneEnumerationPeer, DaemonAgentListsTheZonesGroupsFromItsCache)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string staff = guidOf(lab, "vx-staff");
    const std::string staffSid =
        ldbEntry(lab, domainToDN(lab.domain()), "(sAMAccountName=vx-staff)", {"objectSid"})["objectSid"];
    ASSERT_FALSE(staffSid.empty());
    clientSandbox().run([&] {
        freshNetworkState();
        Zone6 zone(lab);
        zone.session.agent->daemonMode = true;
        // The cache sees the agent as the product's agent installs itself.
        setCacheAgent(zone.session.agent.get());
        const auto walk = [] {
            std::vector<std::string> names;
            for (ADObject group : listedGroups())
                names.push_back(entryValue(group, "_UnixName") + " " + guidText(group));
            return names;
        };
        const std::vector<std::string> expected = {"staff6 " + staff};
        EXPECT_EQ(walk(), expected);
        EXPECT_EQ(checkSearchMarker(DS_GROUP), MARKER_VALID);
        const std::size_t asked = zone.session.reads->takePages().size() + zone.session.reads->take().size();
        EXPECT_GT(asked, 0U) << "the first walk fills the cache from the directory";

        LdapPortsRejected rejected(lab.dcIp());
        EXPECT_EQ(walk(), expected);
        ScopedKey count("agentrix.zone.group.count", "");
        ADObject user("CN=vx-alice,CN=Users," + domainToDN(lab.domain()));
        user["_UnixName"] = "alice6";
        user["_groupSidList"] = ADValues{staffSid};
        ADObjectList groups = getUserGroupsByZone(user);
        ASSERT_EQ(groups->size(), 1U);
        EXPECT_EQ(guidText(groups->front()), staff);
        EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "1");
        EXPECT_TRUE(zone.session.reads->takePages().empty()) << "nothing more was asked of dc1";
        EXPECT_TRUE(zone.session.reads->take().empty()) << "nothing more was asked of dc1";
        setCacheAgent(nullptr);
    });
}

TEST(ZoneEnumerationPeer, SchemaPagedSearchOfAUidFindsAlice6Alone)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string alice = guidOf(lab, "vx-alice");
    clientSandbox().run([&] {
        freshNetworkState();
        Zone6 zone(lab);
        const std::string filter = "(&(objectClass=user)(_Uid=61001))";
        std::string out, matched, comparison;
        int32_t value = 0;
        DSObjectType type = DS_ANY;
        bool map = false;
        bool iterate = false;
        ASSERT_TRUE(zone.schema->transformSchemaSearchFilter("_Uid", "", filter, nullptr, out, matched, value,
                                                             comparison, type, map, iterate));
        EXPECT_EQ(out, "(&(displayName=$VexoUserVersion*)(keywords=uid:61001))");
        SchemaLdapPagedSearchData search(zone.schema.get(), 2, out, matched, comparison, value, type, 0, "_Uid", "",
                                         filter, false);
        std::vector<ADObject> found;
        for (ADObject object = search.nextObject(); !isEmptyObject(object); object = search.nextObject())
            found.push_back(object);
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(guidText(found[0]), alice);
        EXPECT_EQ(entryValue(found[0], "_UnixName"), "alice6");
    });
}

}  // namespace
}  // namespace vexo::test
