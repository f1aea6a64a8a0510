// The auto zone over a real object cache and its index files (hence the
// sandbox, whose /var is private): scope markers (sorted SIDs, rebuilt when
// the lists change or the marker ages, flushed), populations under a cap,
// a group's Unix members from the cached ones, and lookups by id through a
// global catalog (the SID or GUID search, the exact GUID among candidates)
// or the cache's id index.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "schema/autoschema_markers.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/paged_fixture.h"
#include "tests/schema/autounit/auto_world.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// The objectCategory value as a directory entry holds it, the DN of the schema class. The search
// filters below use the short form objectCategory=Person, so the doubles answer by the scripted
// filter text and the entries carry this DN.
const char* const PERSON = "CN=Person,CN=Schema,CN=Configuration,DC=vexolab,DC=test";

// The auto world with the agent's object cache in /var/tolvenor and a
// global catalog over a scripted directory.
class CacheWorld : public AutoWorld {
public:
    // The agent is handed the addresses of this object's own cache and binding, so the world must
    // be declared before the schema in each test and outlive every call made through the agent.
    CacheWorld()
    {
        // The hierarchy's level 1 is no zone: the tests work on their own
        // auto-zone schema.
        Props().put("agentrix.default.schema", "NULL");
        ::mkdir("/var/tolvenor", 0755);
        NoCacheMode::reset();
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/auto-zone.cache", 1);
        EXPECT_FALSE(cache.isDisabled());
        agent.dcCache = &cache;
        agent.gcBinding = &gc;
    }
    // Runs also when an ASSERT leaves the test body early, so a shifted clock never outlasts the
    // world that shifted it.
    ~CacheWorld() { setNetClockOffset(0); }

    // A user with its zone attributes derived, answered by the agent's name
    // lookup.
    ADObject known(AutoSchema& schema, const std::string& sam, int rid)
    {
        // The qualification is needed: the new variable is already in scope in its own initializer
        // and hides the function of the same name.
        ADObject user = AutoWorld::user(sam, rid);
        user.setGuid(Guid(hex32(rid)));
        // One object is both source and target here. The GUID has to be set before this call and
        // the object registered after it, so that derivation sees the GUID and the name lookup
        // answers with the derived attributes in place.
        schema.loadAttributes(user, user);
        agent.objectsByName[sam] = user;
        return user;
    }
    static std::string hex32(int n)
    {
        // 32 hex digits and the terminating null. RID 1105 is 0x451, so its GUID text is 29 zeros
        // followed by 451: distinct RIDs give distinct GUIDs.
        char text[33];
        std::snprintf(text, sizeof text, "%032x", n);
        return text;
    }
    static std::string sid(int rid) { return std::string(JOINED_SID) + "-" + std::to_string(rid); }

    // The declaration order matters: the cache takes the store's address and the binding takes the
    // directory, so each must be constructed first. Destruction runs in reverse, and the cache
    // goes before its store.
    DBStore store;
    VexoCache cache{&store};
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
    PagedTestBinding gc{&agent, directory, JOINED, "gc1.vexolab.test"};
};

// Passing false asks for a marker without insisting on one: the result can be an empty object, as
// when the lists have changed. The tests that want a marker to fill pass true.
std::vector<std::string> markerSids(AutoSchema& schema, int kind)
{
    ADObject marker = schema.getScopeMarker(kind, false);
    return autozone::sidList(marker);
}

TEST(AutoZoneMarkers, AdmissionsGoToASortedMarkerThatFollowsTheLists)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        ScopedKey users("auto.schema.allow.users", "u999, u1000, u1105");
        // The users are admitted in descending order of RID, so the expected order of the marker
        // cannot come from the order of insertion.
        for (int rid : {1105, 1000, 999}) {
            ADObject user = AutoWorld::user("u" + std::to_string(rid), rid);
            EXPECT_TRUE(schema.isObjectAllowed(user, 3)) << rid;
        }
        // The SIDs sort as text, not as numbers: "-1000" and "-1105" come before "-999" because
        // '1' is less than '9'. Code that searches the list must compare the same way.
        EXPECT_EQ(markerSids(schema, AutoSchema::USER_SCOPE),
                  (std::vector<std::string>{CacheWorld::sid(1000), CacheWorld::sid(1105), CacheWorld::sid(999)}));
        // One marker is made for the first admission and then reused, while each of the three
        // admissions updates it.
        EXPECT_EQ(records("New marker object for (AutoZoneUserScope=*)"), 1U);
        EXPECT_EQ(records("Update AutoZone Scope Marker object for Person"), 3U);

        // Taken off the list: refused at once, whatever the marker says.
        ADObject dropped = AutoWorld::user("u999", 999);
        {
            // The third argument repeats the outer value, which is in force again after the block;
            // the last check of this test depends on that.
            ScopedKey fewer("auto.schema.allow.users", "u1000, u1105", "u999, u1000, u1105");
            EXPECT_FALSE(schema.isObjectAllowed(dropped, 3));
            EXPECT_FALSE(schema.getScopeMarker(AutoSchema::USER_SCOPE, false));
        }
        // The marker of the unchanged list still answers.
        EXPECT_TRUE(schema.isObjectAllowed(dropped, 1));
    });
}

// A marker flagged as populated is taken as the whole answer. Alice is on the configured list, yet
// she is refused because the marker holds only RID 1300; once it has aged, the list decides and
// admits her.
TEST(AutoZoneMarkers, ACompleteMarkerRefusesUntilItAges)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        ScopedKey users("auto.schema.allow.users", "vx-alice");
        ADObject marker = schema.getScopeMarker(AutoSchema::USER_SCOPE, true);
        autozone::addSids(marker, {CacheWorld::sid(1300)});
        // The flag has to be on the object before it is stored. Without it the marker counts as
        // incomplete, and a user it lacks is judged by the list instead.
        marker["_searchSidListPopulated"] = true;
        world.cache.store(marker);
        ADObject alice = AutoWorld::user("vx-alice", 1105);
        EXPECT_FALSE(schema.isObjectAllowed(alice, 1));
        const int expiry = MarkerObjectHelper::instance().getExpirationTime();
        // Guards the step below: without a positive lifetime, moving the clock would not show that
        // age is what ends the refusal.
        ASSERT_GT(expiry, 0);
        setNetClockOffset(expiry + 60);
        EXPECT_TRUE(schema.isObjectAllowed(alice, 1));
    });
}

// Decisions keep the marker's list in memory: every change of the cached
// record (written by anyone through the cache, flushed, the file rebuilt)
// and of the lists is seen by the very next decision.
TEST(AutoZoneMarkers, DecisionsSeeEachChangeOfTheCachedMarkerAtOnce)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        ScopedKey users("auto.schema.allow.users", "u1300, vx-alice");
        ADObject alice = AutoWorld::user("vx-alice", 1105);
        ADObject listed = AutoWorld::user("u1300", 1300);
        ADObject other = AutoWorld::user("u1400", 1400);
        // The marker received may be the one already cached, with the SIDs of an earlier call, so
        // it is cleared before the new ones go in. It is returned so that the caller can flush
        // exactly this record.
        const auto writeMarker = [&](const std::vector<int>& rids) {
            ADObject marker = schema.getScopeMarker(AutoSchema::USER_SCOPE, true);
            autozone::clearSids(marker);
            std::vector<std::string> sids;
            for (int rid : rids)
                sids.push_back(CacheWorld::sid(rid));
            autozone::addSids(marker, sids);
            marker["_searchSidListPopulated"] = true;
            world.cache.store(marker);
            return marker;
        };

        writeMarker({1105, 1300});
        EXPECT_TRUE(schema.isObjectAllowed(listed, 1));
        EXPECT_FALSE(schema.isObjectAllowed(other, 1)) << "outside a complete marker";
        // The record rewritten with another list: u1300 is outside, u1400
        // inside, from the next decision on.
        ADObject marker = writeMarker({1105, 1400});
        EXPECT_FALSE(schema.isObjectAllowed(listed, 1));
        EXPECT_TRUE(schema.isObjectAllowed(other, 1));
        // Flushed: the lists decide.
        world.cache.flush(marker);
        // With the record gone the two answers swap: u1300 is on the list and u1400 is not,
        // although the last marker said the opposite.
        EXPECT_TRUE(schema.isObjectAllowed(listed, 1));
        EXPECT_FALSE(schema.isObjectAllowed(other, 1));

        // u1300 taken off the list, then the marker built again without it:
        // refused before and after the rebuild.
        writeMarker({1105, 1300, 1400});
        // u1400 is on no list in this test, so an admission of it proves that the marker was used,
        // and a refusal that it was not.
        EXPECT_TRUE(schema.isObjectAllowed(other, 1));
        {
            ScopedKey fewer("auto.schema.allow.users", "vx-alice", "u1300, vx-alice");
            EXPECT_FALSE(schema.isObjectAllowed(listed, 1));
            EXPECT_FALSE(schema.isObjectAllowed(other, 1)) << "a marker of other lists counts as absent";
            writeMarker({1105});
            // Refused twice over: u1300 is neither in the new marker nor on the shorter list.
            EXPECT_FALSE(schema.isObjectAllowed(listed, 1));
            EXPECT_TRUE(schema.isObjectAllowed(alice, 1));
        }
        // Back to the old list: the marker built for the shorter one counts
        // as absent, the list admits u1300 again.
        EXPECT_TRUE(schema.isObjectAllowed(listed, 1));

        // A rebuilt cache file holds no marker.
        writeMarker({1105, 1400});
        EXPECT_TRUE(schema.isObjectAllowed(other, 1));
        // Unlike the flush of a single record above, this one empties the whole cache file, and
        // the list in memory must go with it.
        ASSERT_TRUE(world.cache.flush(true));
        EXPECT_FALSE(schema.isObjectAllowed(other, 1));
        // Aged: the lists decide again, then the marker does once rebuilt.
        writeMarker({1105, 1400});
        EXPECT_TRUE(schema.isObjectAllowed(other, 1));
        setNetClockOffset(MarkerObjectHelper::instance().getExpirationTime() + 60);
        EXPECT_FALSE(schema.isObjectAllowed(other, 1));
        // Written under the shifted clock, so its age counts from there and it is fresh at once,
        // though the offset is still in force.
        writeMarker({1105, 1400});
        EXPECT_TRUE(schema.isObjectAllowed(other, 1));
    });
}

// Flushing is checked first with nothing cached, where it must report nothing, and then with a
// user and a group marker, each of which gets its own record.
TEST(AutoZoneMarkers, FlushLeavesNoMarker)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        schema.flushScopeMarkers();
        // The text stops before the class name, so the zero covers the Person and the Group record
        // alike.
        EXPECT_EQ(records("Cleared all scope marker object cached for AutoZone"), 0U);
        ScopedKey users("auto.schema.allow.users", "vx-alice");
        ScopedKey groups("auto.schema.groups", "vx-staff");
        ADObject alice = AutoWorld::user("vx-alice", 1105);
        ADObject staff = AutoWorld::group("vx-staff", 1200);
        EXPECT_TRUE(schema.isObjectAllowed(alice, 3));
        EXPECT_TRUE(schema.isObjectAllowed(staff, 3));
        EXPECT_EQ(markerSids(schema, AutoSchema::GROUP_SCOPE), std::vector<std::string>{CacheWorld::sid(1200)});
        schema.flushScopeMarkers();
        EXPECT_EQ(records("Cleared all scope marker object cached for AutoZone Person"), 1U);
        EXPECT_EQ(records("Cleared all scope marker object cached for AutoZone Group"), 1U);
        for (int kind : {1, 2, 3})
            EXPECT_FALSE(autozone::cachedMarker(kind)) << kind;
    });
}

// A cap of 0 means no limit, a positive cap stops the name lookups at that count, and a negative
// one allows none. A run cut short must not set the populated flag, or the listed users it never
// reached would be refused.
TEST(AutoZonePopulation, ACappedRunLeavesTheMarkerIncomplete)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        // Registers the names with the agent, since population turns each listed name into a SID
        // through the agent's name lookup.
        for (int rid : {1201, 1202, 1203})
            world.known(schema, "u" + std::to_string(rid), rid);
        ScopedKey users("auto.schema.allow.users", "u1201, u1202, u1203");
        ScopedKey groups("auto.schema.allow.groups", "g1");
        const auto userList = Props().getValueList("auto.schema.allow.users", "");
        const auto groupList = Props().getValueList("auto.schema.allow.groups", "");
        {
            ScopedKey uncapped("auto.schema.search.return.max", "0");
            schema.populateUsers(userList, groupList);
            ADObject marker = schema.getScopeMarker(AutoSchema::USER_SCOPE, false);
            EXPECT_TRUE(autozone::isPopulated(marker));
            EXPECT_EQ(autozone::sidList(marker).size(), 3U);
        }
        // Forgets the lookups of the uncapped run, so that the next check sees those of the capped
        // run alone.
        world.agent.namesAsked.clear();
        {
            ScopedKey capped("auto.schema.search.return.max", "2");
            schema.populateUsers(userList, groupList);
        }
        // The cap ends the asking itself, not just the storing: u1203 is never looked up, and
        // neither is the allowed group g1.
        EXPECT_EQ(world.agent.namesAsked, (std::vector<std::string>{"Person:u1201", "Person:u1202"}));
        ADObject marker = schema.getScopeMarker(AutoSchema::USER_SCOPE, false);
        // The capped run replaces the earlier contents: the SID of u1203, stored by the uncapped
        // run, is gone.
        EXPECT_EQ(autozone::sidList(marker), (std::vector<std::string>{CacheWorld::sid(1201), CacheWorld::sid(1202)}));
        EXPECT_FALSE(autozone::isPopulated(marker));
        // The third listed user is still admitted by the list.
        ADObject third = AutoWorld::user("u1203", 1203);
        EXPECT_TRUE(schema.isObjectAllowed(third, 1));

        world.agent.namesAsked.clear();
        {
            ScopedKey none("auto.schema.search.return.max", "-1");
            schema.populateUsers(userList, groupList);
        }
        // Nothing is asked, yet the run still clears the two SIDs left by the previous one.
        EXPECT_TRUE(world.agent.namesAsked.empty());
        ADObject emptied = schema.getScopeMarker(AutoSchema::USER_SCOPE, false);
        EXPECT_TRUE(autozone::sidList(emptied).empty());
    });
}

TEST(AutoZoneListing, CacheIterationWalksTheIdIndex)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        // Sets are compared because the order in which the index yields the users is not part of
        // the contract.
        std::set<std::string> stored;
        for (int rid : {1701, 1702}) {
            ADObject user = world.known(schema, "w" + std::to_string(rid), rid);
            world.cache.store(user);
            stored.insert(user.getDN());
        }
        ScopedKey iterate("auto.schema.iterate.cache", "true");
        SessionData session;
        std::set<std::string> listed;
        for (int n = 0; n < 2; ++n) {
            ADObject item = schema.nextItem(session, DS_USER);
            ASSERT_TRUE(item) << n;
            listed.insert(item.getDN());
            // Reading the current item must not move the cursor. If it did, the second pass would
            // run past the two stored users.
            ADObject current = schema.currentItem(session, DS_USER);
            ASSERT_TRUE(current);
            EXPECT_EQ(current.getDN(), item.getDN());
        }
        EXPECT_EQ(listed, stored);
        // The third call finds no more users and marks the cursor as ended; from then on there is
        // no current item either.
        EXPECT_FALSE(schema.nextItem(session, DS_USER));
        EXPECT_TRUE(session.cursor(DS_USER).ended);
        EXPECT_FALSE(schema.currentItem(session, DS_USER));
        // No group is indexed: the group listing ends at once.
        EXPECT_FALSE(schema.nextItem(session, DS_GROUP));
    });
}

// The group names its members by SID, and only those found in the object cache can become Unix
// members. Of the three listed, 1403 was never stored and is skipped with a record, not treated as
// an error.
TEST(AutoZoneMembers, UnixMembersComeFromTheCachedMembers)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        ADObject first = world.known(schema, "m1", 1401);
        ADObject second = world.known(schema, "m2", 1402);
        // Stored in the opposite order to the expected names, so _Members cannot simply follow the
        // order of storing.
        world.cache.store(second);
        world.cache.store(first);
        ADObject group = AutoWorld::group("g", 1500);
        group["_ExpandedADMembers"] = ADValues{CacheWorld::sid(1401), CacheWorld::sid(1403), CacheWorld::sid(1402)};
        std::set<std::string> sids;
        // The count and the SID set stop at one member here, while _Members gets both names. The
        // returned set must therefore not be read as the full membership.
        EXPECT_EQ(schema.getUsersInGroup(group, 1, sids, true, 1), 1);
        EXPECT_EQ(sids, std::set<std::string>{CacheWorld::sid(1401)});
        EXPECT_EQ(AutoWorld::values(group, "_Members"), (std::vector<std::string>{"m1", "m2"}));
        EXPECT_EQ(records("getUsersInGroup: CN=g,OU=vexo,DC=vexolab,DC=test has 3 AD Members and 2 UNIX Members"), 1U);
        EXPECT_EQ(records("user " + CacheWorld::sid(1403) + " is not found in cache, skip it."), 1U);
        EXPECT_EQ(records("UNIX Acquired:"), 1U);
        EXPECT_TRUE(group.attributeExists("_UnixMembershipAcquired", true));
    });
}

// The lookup takes two steps: the catalog search turns the SID into an entry, and that entry's
// GUID leads to the full object held by the agent. Both doubles must use the same GUID.
TEST(AutoZoneLookups, IdsLeadBackThroughTheGlobalCatalog)
{
    Sandbox().run([] {
        CacheWorld world;
        AutoSchema schema;
        const std::string dn = "CN=vx-alice,OU=vexo,DC=vexolab,DC=test";
        world.directory->put(Guid(CacheWorld::hex32(1105)), dn,
                             {{"objectCategory", {PERSON}}, {"_SID", {CacheWorld::sid(1105)}}});
        world.directory->listFor("(&(objectSid=S-1-5-21-1-2-3-1105)(objectCategory=Person))", {dn});
        ADObject alice = world.known(schema, "vx-alice", 1105);
        world.agent.objectsByGuid[Guid(CacheWorld::hex32(1105)).toHex()] = alice;
        CacheOps ops = 7;
        // The id packs a domain prefix above the low 22 bits, which hold the RID: (2 << 22) | 1105
        // is 8389713. Prefix 2 selects the domain SID and 1105 completes it, which gives the SID
        // in the filter.
        ADObject found = schema.findByUnixID((2U << 22) | 1105U, "Person", ops);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found == alice);
        const auto searches = world.directory->calls("search");
        ASSERT_FALSE(searches.empty());
        EXPECT_EQ(searches.back().filter, "(&(objectSid=S-1-5-21-1-2-3-1105)(objectCategory=Person))");
        // A prefix no domain owns finds nothing and searches nothing.
        const std::size_t before = world.directory->calls("search").size();
        EXPECT_FALSE(schema.findByUnixID((77U << 22) | 1105U, "Person", ops));
        EXPECT_EQ(world.directory->calls("search").size(), before);
    });
}

TEST(AutoZoneLookups, GuidIdsAnswerTheCandidateWhoseIdItIs)
{
    Sandbox().run([] {
        CacheWorld world;
        // Set before the schema is constructed, so the scheme is in place from its first use.
        ScopedKey apple("auto.schema.apple_scheme", "true");
        AutoSchema schema;
        // The two GUIDs agree in their first three bytes and differ in the fourth, so the prefix
        // filter matches both and only the full id tells them apart.
        const Guid wanted(GuidBytes{{0x01, 0x02, 0x03, 0x04, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}});
        const Guid other(GuidBytes{{0x01, 0x02, 0x03, 0x05, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}});
        world.directory->put(other, "CN=other,OU=vexo,DC=vexolab,DC=test", {{"objectCategory", {PERSON}}});
        world.directory->put(wanted, "CN=wanted,OU=vexo,DC=vexolab,DC=test", {{"objectCategory", {PERSON}}});
        const std::string filter = "(&(objectGUID=\\01\\02\\03*)(objectCategory=Person))";
        // The wrong candidate is listed first: an implementation that took the first result would
        // return it and fail.
        world.directory->listFor(filter,
                                 {"CN=other,OU=vexo,DC=vexolab,DC=test", "CN=wanted,OU=vexo,DC=vexolab,DC=test"});
        ADObject target = AutoWorld::user("wanted", 1600);
        target.setGuid(wanted);
        // Has to follow setGuid, because under this scheme the Unix id is derived from the GUID.
        schema.loadAttributes(target, target);
        world.agent.objectsByGuid[wanted.toHex()] = target;
        CacheOps ops = 7;
        // The id is the first four GUID bytes read with the lowest first: 01 02 03 04 gives
        // 0x04030201, or 67305985 as in the record. The filter uses just the three low bytes, so
        // 0x06030201 below brings back the same two candidates, and neither has 06 as its fourth
        // byte.
        ADObject found = schema.findByUnixID(0x04030201U, "Person", ops);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found == target);
        EXPECT_EQ(world.directory->calls("search").back().filter, filter);
        EXPECT_EQ(records("Global catalog search returned more than 1 result with filter[" + filter +
                          "]. Using the first one in the list. id=67305985."),
                  1U);
        // An id no candidate has: nothing.
        EXPECT_FALSE(schema.findByUnixID(0x06030201U, "Person", ops));
    });
}

// With RID-based ids switched off, an id such as 10000 carries no SID to search for, so an empty
// cache means no answer. A class that is not looked up by id, here ipHost, is turned away with a
// record.
TEST(AutoZoneLookups, CountedIdsAreAnsweredByTheCacheOnly)
{
    Sandbox().run([] {
        CacheWorld world;
        ScopedKey rids("auto.schema.rids", "false");
        AutoSchema schema;
        CacheOps ops = 7;
        EXPECT_FALSE(schema.findByUnixID(10000, "Person", ops));
        EXPECT_FALSE(schema.findByUnixID(10000, "ipHost", ops));
        EXPECT_EQ(records("Skip id lookup of ipHost on auto schema"), 1U);
        // Covers both calls above: neither the cache miss nor the skipped class may fall back to
        // the global catalog.
        EXPECT_TRUE(world.directory->calls("search").empty());
    });
}

}  // namespace
}  // namespace vexo::test
