// Enumeration sessions: the alias source, the cache walk over a Unix-name
// index, the directory walk over the zone levels' schemas, the paged-search
// table and the marker written at the end of a complete walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/pagesearchdata.h"
#include "cache/session_data.h"
#include "tests/cache/support/session_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

class SessionData : public SessionFixture {
protected:
    std::vector<std::string> names(vexo::SessionData& session, int type)
    {
        std::vector<std::string> out;
        for (ADObject item = session.nextItem(type); !isEmpty(item); item = session.nextItem(type))
            out.push_back(std::string(item["_UnixName"]));
        return out;
    }
    static bool isEmpty(const ADObject& item) { return !item || (item.attributes().empty() && !item.serializer()); }
    ADObject zoneItem(const std::string& name)
    {
        ADObject item("CN=" + name + ",CN=Users,DC=vexo,DC=test");
        item["_UnixName"] = name;
        return item;
    }
    // A valid marker for users (and groups), so that lists come from the
    // cache.
    void validMarkers()
    {
        writeSearchMarker(DS_USER, false);
        writeSearchMarker(DS_GROUP, false);
    }
};

TEST_F(SessionData, AliasSourceFromTheConfiguration)
{
    static const char* const withProxy[] = {"mail", "proxyAddresses", nullptr};
    static const char* const without[] = {"mail", nullptr};
    struct Row {
        const char* value;
        const char* const* userAttrs;
        int source;
        int aliasType;
    };
    for (const Row& row : {Row{"Mail", without, 1, 7}, Row{"proxyaddresses", withProxy, 2, 7},
                           Row{"proxyaddresses", without, 0, 14}, Row{"", without, 0, 14},
                           Row{"nismaps", withProxy, 0, 14}}) {
        SCOPED_TRACE(row.value);
        ScopedKey key("nss.alias.source", row.value);
        source.userAttrs = row.userAttrs;
        vexo::SessionData session;
        EXPECT_EQ(session.aliasSource, row.source);
        EXPECT_EQ(session.enumerationTypeOf(14), row.aliasType);
        EXPECT_EQ(session.enumerationTypeOf(0), 0);
    }
}

TEST_F(SessionData, EmptyIndexEndsTheCacheWalkAtOnce)
{
    validMarkers();
    vexo::SessionData session;
    session.startList(DS_USER, 1, 7);
    EXPECT_TRUE(session.cursors[0].fromCache);
    EXPECT_TRUE(isEmpty(session.nextItem(DS_USER)));
    EXPECT_TRUE(session.isListEnded(DS_USER));
    EXPECT_TRUE(zone.walkCalls.empty());
}

TEST_F(SessionData, PrivateGroupsAreListedOnlyWhenAsked)
{
    validMarkers();
    cacheEntry(true, "staff", 1);
    cacheEntry(true, "ann", 2, "CN=ann,CN=AutoPrivateGroup,CN=Users,DC=vexo,DC=test");
    for (const char* value : {"", "no", "Yes"}) {
        SCOPED_TRACE(value);
        ScopedKey key("agentrix.iterate.private.groups", value);
        vexo::SessionData session;
        const std::vector<std::string> want =
            std::string(value) == "Yes" ? std::vector<std::string>{"ann", "staff"} : std::vector<std::string>{"staff"};
        EXPECT_EQ(names(session, DS_GROUP), want);
    }
}

TEST_F(SessionData, CacheWalkSkipsWhatMustNotBeListed)
{
    validMarkers();
    cacheEntry(false, "a-plain", 1);
    ADObject negative = cacheEntry(false, "b-negative", 2);
    negative["_negativeResponse"] = true;
    dcCache().store(negative);
    ADObject partial = cacheEntry(false, "c-partial", 3);
    partial["_PartialUserInfo"] = true;
    dcCache().store(partial);
    ADObject noName = cacheEntry(false, "d-noname", 4);
    noName.removeAttribute("_UnixName");
    dcCache().store(noName);
    ADObject refused = cacheEntry(false, "e-refused", 5);
    source.refused.insert(refused.getDN());
    cacheEntry(false, "f-ignored", 6);
    zone.ignored.insert("f-ignored");
    cacheEntry(false, "g-last", 7);

    RecordCapture capture("agentrix.session");
    vexo::SessionData session;
    EXPECT_EQ(names(session, DS_USER), (std::vector<std::string>{"a-plain", "c-partial", "g-last"}));
    const std::vector<std::string> records = RecordCapture::take();
    EXPECT_EQ(countContaining(records, "SessionData::nextItem Fixing users c-partial "), 1);
    EXPECT_EQ(countContaining(records, "SessionData::nextItem skip d-noname, because it has no unix name"), 1);
    EXPECT_EQ(countContaining(records, "SessionData::nextItem skip e-refused, because it is ignored"), 1);
    EXPECT_EQ(countContaining(records, "SessionData::nextItem skip f-ignored, because it is ignored"), 1);
    EXPECT_EQ(countContaining(records, "b-negative"), 0);
    // The partial user was completed and written back.
    EXPECT_EQ(source.shellsSet.size(), 1u);
    ADObject stored = dcCache().fetch(partial.getGuid());
    EXPECT_EQ(std::string(stored["loginShell"]), "/bin/bash");
}

TEST_F(SessionData, IndexThatRepeatsItsKeyIsReportedAsCorruption)
{
    validMarkers();
    cacheEntry(false, "a", 1);
    cacheEntry(false, "b", 2);
    source.repeatKey = true;
    RecordCapture capture("agentrix.session");
    vexo::SessionData session;
    EXPECT_FALSE(isEmpty(session.nextItem(DS_USER)));
    EXPECT_TRUE(isEmpty(session.nextItem(DS_USER)));
    EXPECT_TRUE(isEmpty(session.nextItem(DS_USER)));
    EXPECT_EQ(countContaining(RecordCapture::take(), "ERROR agentrix.session current item == next item. Cache corruption?"),
              2);
    EXPECT_FALSE(session.isListEnded(DS_USER));
}

TEST_F(SessionData, DirectoryWalkMovesThroughTheLevels)
{
    // A command-line agent: lists never come from the cache.
    agent.daemon = false;
    FakeSchema nearest;
    source.levels = {{0, &nearest}, {2, &zone}};
    source.lastLevel = 2;
    nearest.items[DS_USER] = {zoneItem("u1")};
    zone.items[DS_USER] = {zoneItem("u2")};
    nearest.items[DS_ETHER] = {};
    zone.items[DS_ETHER] = {zoneItem("e1")};
    vexo::SessionData session;
    // Users: every level up to the last; level 1 has no schema.
    EXPECT_EQ(names(session, DS_USER), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_TRUE(session.isListEnded(DS_USER));
    // Ethers: one level only.
    EXPECT_TRUE(names(session, DS_ETHER).empty());
    EXPECT_EQ(std::count(zone.walkCalls.begin(), zone.walkCalls.end(), DS_ETHER), 0);
}

TEST_F(SessionData, SchemaFailureAbortsTheCallAndKeepsTheLevel)
{
    // A command-line agent: lists never come from the cache.
    agent.daemon = false;
    FakeSchema nearest;
    source.levels = {{0, &nearest}, {1, &zone}};
    nearest.items[DS_USER] = {};
    zone.items[DS_USER] = {zoneItem("u1")};
    zone.failWalk = true;
    RecordCapture capture("agentrix.session", Logger::INFO);
    vexo::SessionData session;
    EXPECT_TRUE(isEmpty(session.nextItem(DS_USER)));
    EXPECT_EQ(countContaining(RecordCapture::take(), "Aborting enumeration(Person) error 'walk failed'"), 1);
    EXPECT_EQ(session.cursors[0].level, 1);
    EXPECT_FALSE(session.isListEnded(DS_USER));
    zone.failWalk = false;
    EXPECT_EQ(std::string(session.nextItem(DS_USER)["_UnixName"]), "u1");
}

TEST_F(SessionData, UnfinishedGroupIsReturnedAgain)
{
    // A command-line agent: lists never come from the cache.
    agent.daemon = false;
    zone.items[DS_GROUP] = {zoneItem("g1"), zoneItem("g2")};
    vexo::SessionData session;
    ADObject first = session.nextItem(DS_GROUP);
    session.cursors[DS_GROUP].unfinishedGroup = 40;
    EXPECT_EQ(session.nextItem(DS_GROUP), first);
    EXPECT_EQ(session.nextItem(DS_GROUP), first);
    session.cursors[DS_GROUP].unfinishedGroup = 0;
    EXPECT_EQ(std::string(session.nextItem(DS_GROUP)["_UnixName"]), "g2");
}

TEST_F(SessionData, PagedSearchTableReusesSlotsAndExpiresIdleStates)
{
    vexo::SessionData session;
    auto* older = new LdapPagedSearchData2(ADObjectList());
    auto* newer = new LdapPagedSearchData2(ADObjectList());
    EXPECT_EQ(session.addPagedSearch(older), 0);
    EXPECT_EQ(session.addPagedSearch(newer), 1);
    older->accessTime -= 5;
    session.expirePagedSearches(0);
    EXPECT_EQ(session.pagedSearches[0], nullptr);
    EXPECT_EQ(session.pagedSearches[1], newer);
    EXPECT_EQ(session.addPagedSearch(new LdapPagedSearchData2(ADObjectList())), 0);
    session.removePagedSearch(7);
    session.removePagedSearch(1);
    EXPECT_EQ(session.pagedSearches[1], nullptr);
}

TEST_F(SessionData, CompleteDirectoryWalkWritesTheMarker)
{
    zone.items[DS_USER] = {zoneItem("u1")};
    vexo::SessionData session;
    session.startList(DS_USER, 0, 2);
    EXPECT_FALSE(isEmpty(session.nextItem(DS_USER)));
    EXPECT_TRUE(isEmpty(session.nextItem(DS_USER)));
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_VALID);
    EXPECT_EQ(source.userState, 2);
}

TEST_F(SessionData, NoMarkerAfterAnEarlyEndOrWhileUnhealthy)
{
    zone.items[DS_USER] = {zoneItem("u1"), zoneItem("u2")};
    vexo::SessionData early;
    early.startList(DS_USER, 0, 2);
    EXPECT_FALSE(isEmpty(early.nextItem(DS_USER)));
    early.endList(DS_USER);
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_MISSING);

    agent.connected = false;
    RecordCapture capture("agentrix.session");
    vexo::SessionData unhealthy;
    unhealthy.startList(DS_USER, 0, 2);
    while (!isEmpty(unhealthy.nextItem(DS_USER))) {
    }
    EXPECT_EQ(countContaining(RecordCapture::take(),
                              "SessionData::endList: Skip creating searchMarker for object(Person) since system is unhealthy"),
              1);
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_MISSING);
}

TEST_F(SessionData, TypeOutsideTheTableIsRefused)
{
    vexo::SessionData session;
    for (int type : {-1, 28, 1000}) {
        SCOPED_TRACE(type);
        try {
            session.nextItem(type);
            ADD_FAILURE() << "no exception";
        } catch (const BaseException& error) {
            EXPECT_EQ(std::string(error.what()), "Illegal DSObjectType value: " + std::to_string(type));
            EXPECT_EQ(error.rc(), 1);
        }
        EXPECT_THROW(session.startList(type, 1, 7), BaseException);
        EXPECT_THROW(session.endList(type), BaseException);
        EXPECT_THROW((void)session.isListStarted(type), BaseException);
        EXPECT_STREQ(categoryName(type), "<unknown>");
        EXPECT_STREQ(cacheCategoryName(type), "<unknown>");
    }
}

TEST_F(SessionData, EmptyCurrentGroupAnswersFalseWithoutMoving)
{
    zone.items[DS_GROUP] = {zoneItem("g1")};
    vexo::SessionData session;
    session.startList(DS_GROUP, 1, 0);
    ADObject group(static_cast<ADObjectImpl*>(nullptr));
    EXPECT_FALSE(session.currentGroup(group));
    EXPECT_TRUE(zone.walkCalls.empty());
    EXPECT_EQ(std::string(session.nextItem(DS_GROUP)["_UnixName"]), "g1");
}

TEST(SessionDataTypes, TableNamesAndCategories)
{
    EXPECT_STREQ(categoryName(0), "Person");
    EXPECT_STREQ(categoryName(2), "shadow");
    EXPECT_STREQ(cacheCategoryName(2), "Person");
    EXPECT_STREQ(cacheCategoryName(7), "Person");
    EXPECT_STREQ(categoryName(7), "user based alias");
    EXPECT_STREQ(categoryName(26), "automountMap");
    EXPECT_STREQ(categoryName(27), "any");
    EXPECT_STREQ(categoryName(3), "<unknown>");
    EXPECT_EQ(getDSObjectType("ieee802device"), DS_ETHER);
    EXPECT_EQ(getDSObjectType("person"), DS_USER);
    EXPECT_EQ(getDSObjectType("nothing"), DS_ANY);
    for (int type = 0; type < DS_OBJECT_TYPE_COUNT; ++type)
        EXPECT_EQ(cacheWalkPossible(type), type == 0 || type == 1 || type == 2 || type == 7) << type;
}

}  // namespace
}  // namespace vexo::test
