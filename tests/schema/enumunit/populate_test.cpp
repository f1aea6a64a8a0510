// Cache population by a schema: what it stores, the cap, private groups,
// the group count, flagged types, the null schema, shutting down, no
// agent.
#include <gtest/gtest.h>

#include "objecthelper/private_group_hook.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/walk_fixture.h"
#include "tests/schema/support/zone_directory.h"

namespace vexo::test {
namespace {


// Gids handed to recordGid, in call order. The list outlives a test, so it holds the current
// test's gids only once a RecordedGroupLookup has cleared it.
std::vector<uint32_t>& gidsAsked()
{
    static std::vector<uint32_t> gids;
    return gids;
}

// Takes the place of the group lookup: it checks the arguments of each call, notes the gid and
// answers with an empty object, so populateCache has to cope with a lookup that finds no group.
ADObject recordGid(uint32_t gid, bool privateGroups, const CacheOps& cacheOps)
{
    EXPECT_TRUE(privateGroups);
    EXPECT_EQ(cacheOps, 7U);
    gidsAsked().push_back(gid);
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

// The group lookup by gid recorded while this lives.
class RecordedGroupLookup {
public:
    // The initializer list runs before the body, so m_previous holds the earlier lookup and not
    // recordGid.
    RecordedGroupLookup() : m_previous(groupByGidLookup())
    {
        gidsAsked().clear();
        setGroupByGidLookup(&recordGid);
    }
    // Puts the earlier lookup back on every way out of the test body, including an exception.
    ~RecordedGroupLookup() { setGroupByGidLookup(m_previous); }
    // A copy would put the earlier lookup back when it dies, while the first recorder is still in
    // use.
    RecordedGroupLookup(const RecordedGroupLookup&) = delete;
    RecordedGroupLookup& operator=(const RecordedGroupLookup&) = delete;

private:
    GroupByGidLookup m_previous;
};

class PopulateCache : public WalkFixture {
protected:
    // Two entries a page, so lists of three or four entries make the walk cross a page boundary.
    ScopedKey pageSize{"agentrix.paged.search.max", "2"};
    ScopedKey groupCount{"agentrix.zone.group.count", ""};

    // Builds the entry again just for its GUID, which is the cache key. n and the DN must
    // therefore match the listed entry; values such as _Uid play no part here.
    bool cached(int n) { return !isEmptyObject(cache().fetch(pagedEntry(n, zoneUserDN(n)).getGuid())); }
};

TEST_F(PopulateCache, StoresWhatEachEntryIsHandedOutAsAndLooksUpPrivateGroups)
{
    WalkSchema schema;
    // One entry per case: 1 has equal ids, 2 has different ones, 3 fails when it is handed out,
    // and 4 has no ids and follows the failure.
    entries->list(kUserFilter, {pagedEntry(1, zoneUserDN(1), {{"_Uid", "500"}, {"_Gid", "500"}}),
                           pagedEntry(2, zoneUserDN(2), {{"_Uid", "501"}, {"_Gid", "100"}}),
                           pagedEntry(3, zoneUserDN(3)), pagedEntry(4, zoneUserDN(4))});
    // The failure concerns this entry alone: populateCache must not let it out, and must still
    // reach entry 4.
    schema.objectFor[zoneUserDN(3)] = [](ADObject&) -> ADObject {
        throw LDAPException(__FILE__, __LINE__, "fetch : scripted", 81);
    };
    RecordedGroupLookup lookup;
    // Has to be set before populateCache runs; without it no lookup takes place, as the next test
    // shows.
    ScopedKey privateGroups("agentrix.iterate.private.groups", "true");
    schema.populateCache(DS_USER, "");
    EXPECT_TRUE(cached(1));
    EXPECT_TRUE(cached(2));
    EXPECT_FALSE(cached(3));
    EXPECT_TRUE(cached(4));
    // Only where the uid is the gid; users without either count as 0 and 0.
    EXPECT_EQ(gidsAsked(), (std::vector<uint32_t>{500, 0}));
    // Four and not three: entry 3 was also asked for as a Person before it failed.
    EXPECT_EQ(schema.categories, std::vector<std::string>(4, "Person"));
    // The search fills nothing itself: cache operations 0.
    EXPECT_EQ(entries->pageCount(), 2U);
}

TEST_F(PopulateCache, PrivateGroupsAreNotLookedUpByDefault)
{
    WalkSchema schema;
    // The ids are equal, as for entry 1 of the test above, so the missing lookup is due to the
    // setting and not to the entry.
    entries->list(kUserFilter, {pagedEntry(1, zoneUserDN(1), {{"_Uid", "500"}, {"_Gid", "500"}})});
    RecordedGroupLookup lookup;
    schema.populateCache(DS_USER, "");
    EXPECT_TRUE(gidsAsked().empty());
    EXPECT_TRUE(cached(1));
}

TEST_F(PopulateCache, TheCapEndsTheWalkWithoutAGroupCount)
{
    WalkSchema schema;
    // Lower than the three listed groups, so the walk stops with one group unread.
    schema.cap = 2;
    entries->list(kGroupFilter, {pagedEntry(1, zoneUserDN(1)), pagedEntry(2, zoneUserDN(2)), pagedEntry(3, zoneUserDN(3))});
    schema.populateCache(DS_GROUP, "");
    EXPECT_TRUE(cached(1));
    EXPECT_TRUE(cached(2));
    EXPECT_FALSE(cached(3));
    // A capped walk has not seen all groups, so 2 would be a wrong total and no count is written.
    EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "");
    // The third group is not even asked for, rather than read and then dropped.
    EXPECT_EQ(schema.categories, std::vector<std::string>(2, "Group"));
}

TEST_F(PopulateCache, GroupsSetTheGroupCountAlsoWhenNoneIsStored)
{
    RecordCapture capture("base.schema");
    {
        WalkSchema schema;
        // Three groups at two a page: the count of 3 has to add up over both pages.
        entries->list(kGroupFilter, {pagedEntry(1, zoneUserDN(1)), pagedEntry(2, zoneUserDN(2)), pagedEntry(3, zoneUserDN(3))});
        schema.populateCache(DS_GROUP, "");
        EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "3");
    }
    WalkSchema schema;
    // A base other than that of the first walk, so that nothing remembered about the earlier
    // search can answer this one.
    schema.bases[DS_GROUP] = "CN=Groups,CN=empty,DC=vexo,DC=test";
    entries->list(kGroupFilter, {});
    schema.populateCache(DS_GROUP, "");
    // The 3 of the first walk is overwritten; leaving it would report groups that are no longer
    // found.
    EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "0");
    EXPECT_EQ(RecordCapture::count("DEBUG base.schema populateCache: 0 zone groups"), 1U);
    EXPECT_EQ(RecordCapture::count(std::string("No unix Groups in domain 0.  Search: ") + kGroupFilter), 1U);
}

TEST_F(PopulateCache, TheExtraFilterNarrowsTheSearch)
{
    WalkSchema schema;
    // The extra filter is joined to the type's own as (&<user filter>(cn=u2)). The entry is listed
    // under exactly that text, so any other way of joining them finds nothing.
    entries->list(std::string("(&") + kUserFilter + "(cn=u2))", {pagedEntry(2, zoneUserDN(2))});
    schema.populateCache(DS_USER, "(cn=u2)");
    EXPECT_TRUE(cached(2));
}

TEST_F(PopulateCache, AFlaggedTypeIsNotPopulated)
{
    WalkSchema schema;
    schema.setZoneFlags(1);
    // Listed although it must not be read: zero pages below then shows that the skip comes before
    // any search.
    entries->list(kGroupFilter, {pagedEntry(1, zoneUserDN(1))});
    RecordCapture capture("base.schema");
    schema.populateCache(DS_GROUP, "");
    EXPECT_EQ(entries->pageCount(), 0U);
    EXPECT_EQ(RecordCapture::count("DEBUG base.schema Skip populate Group at zone level 1"), 1U);
    EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "");
}

TEST_F(PopulateCache, TheNullSchemaEndsQuietly)
{
    NullSchema schema;
    RecordCapture capture("base.schema");
    // The two types stop at different methods, getEnumerationFilter for users and
    // getEnumerationBase for hosts. Both exceptions end in the log; one that got out would fail
    // the test.
    schema.populateCache(DS_USER, "");
    schema.populateCache(DS_HOST, "");
    EXPECT_EQ(RecordCapture::count("INFO  base.schema Populate Cache: Object iteration (Person): (Null Schema "
                                   "getEnumerationFilter: not implemented)"),
              1U);
    EXPECT_EQ(RecordCapture::count("INFO  base.schema Populate Cache: Object iteration (ipHost): (Null Schema "
                                   "getEnumerationBase: not implemented)"),
              1U);
}

TEST_F(PopulateCache, FailuresByKind)
{
    RecordCapture capture("base.schema");
    {
        WalkSchema schema;
        // With 32 the domain is given up with a warning and the walk goes on, so entry 5 of the
        // second domain is still stored.
        entries->failing[kUserFilter] = 32;
        auto other = std::make_shared<PagedEntries>();
        other->list(kUserFilter, {pagedEntry(5, zoneUserDN(5))});
        addDomain(schema, other, "OTHER.TEST");
        schema.populateCache(DS_USER, "");
        EXPECT_TRUE(cached(5));
        EXPECT_EQ(RecordCapture::count("WARN  base.schema populate cache(Person) error '"), 1U);
    }
    WalkSchema schema;
    // Replaces the 32 for the same filter. This kind is logged at INFO and thrown on to the caller
    // instead of being passed over.
    entries->failing[kUserFilter] = 52;
    // Compares just the 14 characters of "LDAPException:", so the wording of the message is left
    // open.
    EXPECT_EQ(raised([&] { schema.populateCache(DS_USER, ""); }).substr(0, 14), "LDAPException:");
    EXPECT_EQ(RecordCapture::count("INFO  base.schema populate cache(Person) error '"), 1U);
    EXPECT_EQ(RecordCapture::count("-- giving up immediately"), 1U);
}

TEST_F(PopulateCache, ShuttingDownAndNoAgent)
{
    WalkSchema schema;
    entries->list(kUserFilter, {pagedEntry(1, zoneUserDN(1))});
    agent.shuttingDown = true;
    EXPECT_EQ(raised([&] { schema.populateCache(DS_USER, ""); }), "SystemException: shutting down rc 0");
    EXPECT_FALSE(cached(1));
    // Cleared first, so that the second half tests the missing agent and nothing else.
    agent.shuttingDown = false;
    // The checks up to the restoring call are EXPECT and not ASSERT, so a failed one does not
    // return early and leave later tests without an agent.
    setHelperAgent(nullptr);
    RecordCapture capture("base.schema");
    schema.populateCache(DS_USER, "");
    EXPECT_EQ(RecordCapture::count("DEBUG base.schema populateCache: no agent"), 1U);
    EXPECT_FALSE(cached(1));
    setHelperAgent(&agent);
}

}  // namespace
}  // namespace vexo::test
