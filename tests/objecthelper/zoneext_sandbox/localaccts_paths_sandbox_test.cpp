// The local-account lists against containers read through a caching
// binding over a recording directory: a container updated after the
// marker rebuilds its own list only, a level that fails leaves the list
// marked incomplete until the next call rebuilds it, profiles of state 3
// are kept as they are; and the private-group walk over the user index.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/doubles/level_schema.h"
#include "tests/objecthelper/doubles/recording_cache_binding.h"
#include "tests/objecthelper/zoneext_sandbox/cache_world.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

// Directory time of a Unix time.
int64_t directoryTime(int64_t unixTime) { return (unixTime + 11644473600LL) * 10000000LL; }

// Levels 1 and 3 that support local accounts, their containers in a
// recording directory.
struct LocalZones {
    explicit LocalZones(CacheWorld& world) : directory(&world.agent)
    {
        setLevels({nullptr, level1, nullptr, level3}, true);
        level1->enumerationBinding = &directory;
        level3->enumerationBinding = &directory;
    }
    // Every container of both lists at both levels updated at unixTime.
    void containersAt(int64_t unixTime)
    {
        for (const char* category : {"LocalUser", "LocalGroup"}) {
            for (const auto& level : {level1, level3})
                containerAt(*level, category, unixTime);
        }
    }
    void containerAt(LevelSchema& level, const char* category, int64_t unixTime)
    {
        directory.script->put(level.containerName(category, ""),
                              {{"description", {"lastupdatetime:" + std::to_string(directoryTime(unixTime))}}});
    }
    // The searches of the last call, as "search <level> <type> <ops>".
    static std::vector<std::string> searches()
    {
        std::vector<std::string> found;
        for (const std::string& call : levelCalls()) {
            if (call.rfind("search ", 0) == 0)
                found.push_back(call);
        }
        levelCalls().clear();
        return found;
    }

    std::shared_ptr<LevelSchema> level1 = std::make_shared<LevelSchema>(1);
    std::shared_ptr<LevelSchema> level3 = std::make_shared<LevelSchema>(3);
    RecordingCacheBinding directory;
};

bool markedIncomplete(DSObjectType type)
{
    ADObject marker = fetchSearchMarker(type);
    return marker.attributeExists("_LocalAcctIncompleteResultList", true) &&
           marker["_LocalAcctIncompleteResultList"].toBool();
}

TEST(LocalAccountPaths, NewerContainerRebuildsItsListOnly)
{
    inSandbox([] {
        CacheWorld world;
        LocalZones zones(world);
        zones.level1->profiles[DS_LOCAL_USER] = {localUser("vx-local", 7001, true)};
        zones.level1->profiles[DS_LOCAL_GROUP] = {};
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        RecordCapture capture("base.zonehier");

        // No markers yet: the first list's missing marker rebuilds both.
        levelCalls().clear();
        EXPECT_TRUE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("search marker LocalUser not available"), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalGroup will be re-created, reloadFromAD=1"), 1U);
        EXPECT_EQ(LocalZones::searches(), (std::vector<std::string>{"search 1 5 527", "search 3 5 527",
                                                                    "search 1 6 527", "search 3 6 527"}));
        const int64_t markerTime = fetchSearchMarker(DS_LOCAL_USER).getAcquired();
        ASSERT_GT(markerTime, 0);

        // Every container older than the markers: nothing to do.
        zones.containersAt(markerTime - 100);
        capture.take();
        EXPECT_FALSE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("search marker LocalUser is up-to-date"), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalGroup is up-to-date"), 1U);
        EXPECT_EQ(RecordCapture::count("changes detected on "), 0U);
        EXPECT_EQ(zones.directory.fetches(), 4U) << "each container read once";
        EXPECT_TRUE(LocalZones::searches().empty());

        // LocalUsers of level 3 changed after the marker: the user list is
        // rebuilt, level 3 read again, level 1 from the cache.
        zones.containerAt(*zones.level3, "LocalUser", markerTime + 100);
        capture.take();
        EXPECT_TRUE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("changes detected on CN=LocalUsers,CN=zone3,DC=vexo,DC=test"), 1U);
        EXPECT_EQ(RecordCapture::count("changes detected on "), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalGroup is up-to-date"), 1U);
        EXPECT_EQ(LocalZones::searches(), (std::vector<std::string>{"search 1 5 531", "search 3 5 527"}));

        // A container with no update time (0) is never a change.
        zones.containersAt(markerTime - 100);
        zones.directory.script->put(zones.level1->containerName("LocalGroup", ""), {{"description", {"owner:x"}}});
        capture.take();
        EXPECT_FALSE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("changes detected on "), 0U);
    });
}

TEST(LocalAccountPaths, FailedLevelMarksTheListIncompleteUntilRebuilt)
{
    inSandbox([] {
        CacheWorld world;
        LocalZones zones(world);
        zones.level1->profiles[DS_LOCAL_USER] = {localUser("vx-local", 7001, true)};
        zones.level3->profiles[DS_LOCAL_USER] = {localUser("vx-far", 7003, true)};
        zones.level3->searchFailure = [] { throw LDAPException(__FILE__, __LINE__, "Can't contact LDAP server", 52); };
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        RecordCapture capture("base.zonehier");
        RecordCapture markers("base.objecthelper.localacct");
        EXPECT_TRUE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("unexpected exception during loading local accounts at depth 3:"), 2U);
        EXPECT_EQ(RecordCapture::count("continue to load local accounts for parent zones"), 2U);
        EXPECT_EQ(RecordCapture::count("LocalUser list is marked incomplete"), 1U);
        EXPECT_TRUE(markedIncomplete(DS_LOCAL_USER));
        ADObject marker = fetchSearchMarker(DS_LOCAL_USER);
        EXPECT_EQ(marker["_searchGuidList"].m_values.size(), 1U) << "what level 1 gave is kept";

        // The containers have not changed; the incomplete lists are rebuilt
        // all the same, now whole.
        zones.level3->searchFailure = nullptr;
        zones.containersAt(marker.getAcquired() - 100);
        capture.take();
        levelCalls().clear();
        EXPECT_TRUE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("search marker LocalUser incomplete=1"), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalUser will be re-created, reloadFromAD=0"), 1U);
        EXPECT_FALSE(markedIncomplete(DS_LOCAL_USER));
        EXPECT_EQ(fetchSearchMarker(DS_LOCAL_USER)["_searchGuidList"].m_values.size(), 2U);

        capture.take();
        EXPECT_FALSE(hierarchy.populateLocalAccounts(false)) << "complete and current";
    });
}

TEST(LocalAccountPaths, ProfilesFinished)
{
    inSandbox([] {
        CacheWorld world;
        LocalZones zones(world);
        ADObject kept = localUser("vx-kept", 7101, false);
        kept["_State"] = 3;
        kept["_HomeDirectory"] = "%{nosuch}/kept";
        ADObject dropped = localUser("vx-dropped", 7102, false);
        ADObject unexpandable = localUser("vx-unexpandable", 7103, true);
        unexpandable["_HomeDirectory"] = "%{nosuch}/x";
        ADObject expanded = localUser("vx-expanded", 7104, true);
        expanded["_HomeDirectory"] = "/home/%{user}";
        zones.level1->profiles[DS_LOCAL_USER] = {kept, dropped, unexpandable, expanded};
        RecordCapture capture("base.zonehier");
        EXPECT_TRUE(ZoneHierarchy::instance().populateLocalAccounts(true));
        EXPECT_EQ(RecordCapture::count("profile LocalUser:vx-kept:3 will be put into search marker"), 1U);
        EXPECT_EQ(RecordCapture::count("ignore incomplete LocalUser:vx-dropped"), 1U);
        EXPECT_EQ(RecordCapture::count("unexpected exception on post extending profile"), 0U)
            << "vx-unexpandable removed without a message";

        ADObject marker = fetchSearchMarker(DS_LOCAL_USER);
        std::vector<std::string> names;
        for (const std::string& hex : marker["_searchGuidList"].m_values) {
            ADObject stored = world.cache.fetch(Guid(hex));
            ASSERT_FALSE(isEmptyObject(stored));
            names.push_back(entryValue(stored, "_UnixName"));
            if (names.back() == "vx-kept")
                EXPECT_EQ(entryValue(stored, "_HomeDirectory"), "%{nosuch}/kept") << "not expanded";
            else
                EXPECT_EQ(entryValue(stored, "_HomeDirectory"), "/home/vx-expanded");
        }
        EXPECT_EQ(names, (std::vector<std::string>{"vx-kept", "vx-expanded"}));
    });
}

// A walk by name over fixed (key, user) pairs, in order.
class ListedUsers : public IDLookUp {
public:
    explicit ListedUsers(std::vector<std::pair<std::string, ADObject>> entries) : m_entries(std::move(entries)) {}
    bool isUnixNameKey(const std::string&) override { return true; }
    Guid indexOf(const std::string&) override { return Guid(); }
    ADObject getFirstByName(std::string& keyOut) override
    {
        m_next = 0;
        return step(keyOut);
    }
    ADObject getNextByName(const std::string&, std::string& keyOut) override { return step(keyOut); }

protected:
    GuidIndex& idIndex() override { throw SystemException(__FILE__, __LINE__, "no index", 0); }
    GuidIndex& nameIndex() override { throw SystemException(__FILE__, __LINE__, "no index", 0); }

private:
    ADObject step(std::string& keyOut)
    {
        if (m_next >= m_entries.size())
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        keyOut = m_entries[m_next].first;
        return m_entries[m_next++].second;
    }
    std::vector<std::pair<std::string, ADObject>> m_entries;
    std::size_t m_next = 0;
};

ADObject walkedUser(const std::string& name, const char* uid, const char* gid)
{
    ADObject user("CN=" + name + ",CN=Users,DC=vexo,DC=test");
    user["_objectCategory"] = "Person";
    user["_UnixName"] = name;
    if (uid != nullptr)
        user["_Uid"] = uid;
    if (gid != nullptr)
        user["_Gid"] = gid;
    return user;
}

TEST(PrivateGroups, OnlyOwnGroupsAndTheWalkStopsOnARepeatedKey)
{
    inSandbox([] {
        CacheWorld world;
        setLevels({nullptr, nullptr}, true);
        ListedUsers users({{"a", walkedUser("a", "7201", "7201")},
                           {"b", walkedUser("b", "7202", nullptr)},
                           {"c", walkedUser("c", "7203", "7203")},
                           {"c", walkedUser("c2", "7204", "7204")},
                           {"d", walkedUser("d", "7205", "7205")}});
        RecordCapture lookups("base.objecthelper", Logger::TRACE);
        RecordCapture capture("base.zonehier");
        populatePrivateGroups(users);
        EXPECT_EQ(RecordCapture::count("findByUnixID: uid=7201 category=Group"), 1U);
        EXPECT_EQ(RecordCapture::count("findByUnixID: uid=7202 category=Group"), 0U) << "only _Uid: 0 differs";
        EXPECT_EQ(RecordCapture::count("findByUnixID: uid=7203 category=Group"), 1U);
        EXPECT_EQ(RecordCapture::count("findByUnixID: uid=7204 category=Group"), 0U) << "stopped";
        EXPECT_EQ(RecordCapture::count("findByUnixID: uid=7205 category=Group"), 0U);
        EXPECT_EQ(RecordCapture::count("ERROR base.zonehier current item == next item. Cache corruption?"), 1U);
    });
}

}  // namespace
}  // namespace vexo::test
