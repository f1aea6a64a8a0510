// The enumeration walk of a schema over a scripted caching binding: pages,
// domains, the objects it skips and why, failures by kind, the current
// item and the unfinished group.
#include <gtest/gtest.h>

#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/walk_fixture.h"
#include "tests/schema/support/zone_directory.h"

namespace vexo::test {
namespace {


// Both ends count: users(1, 5) gives five entries and users(2, 2) one. Each has a _UnixName,
// because the walk skips a user without one as an override item.
std::vector<ADObject> users(int from, int to)
{
    std::vector<ADObject> out;
    for (int n = from; n <= to; ++n)
        out.push_back(pagedEntry(n, zoneUserDN(n), {{"_UnixName", "u" + std::to_string(n)}}));
    return out;
}

class EnumerationWalk : public WalkFixture {
protected:
    // Two entries a page, so that even short lists take several requests.
    ScopedKey pageSize{"agentrix.paged.search.max", "2"};
};

TEST_F(EnumerationWalk, PagesOfOneDomainThenTheEndAtDomainZero)
{
    WalkSchema schema;
    // Five entries at two a page make three pages, the last with one entry.
    entries->list(kUserFilter, users(1, 5));
    SessionData session;
    EXPECT_EQ(walkAll(schema, session, DS_USER),
              (std::vector<std::string>{zoneUserDN(1), zoneUserDN(2), zoneUserDN(3), zoneUserDN(4), zoneUserDN(5)}));
    SessionCursor& cursor = session.cursor(DS_USER);
    // The end is kept in the session's cursor for this type, not in the schema. The cursor is also
    // back at domain 0 and has let go of its page and position.
    EXPECT_TRUE(cursor.schemaEnded);
    EXPECT_EQ(cursor.domainIndex, 0);
    EXPECT_EQ(cursor.returned, 5);
    EXPECT_FALSE(cursor.pagedResults);
    EXPECT_FALSE(cursor.pagedPosition);
    // Pages of two, with the cookie of the next entry.
    EXPECT_EQ(entries->pages, (std::vector<std::string>{
                                  std::string(kUserFilter) + " @ CN=Users,CN=z,CN=Zones,DC=vexo,DC=test cookie=",
                                  std::string(kUserFilter) + " @ CN=Users,CN=z,CN=Zones,DC=vexo,DC=test cookie=2",
                                  std::string(kUserFilter) + " @ CN=Users,CN=z,CN=Zones,DC=vexo,DC=test cookie=4"}));
    // Each handed out as a user, with the enumeration's cache operations.
    EXPECT_EQ(schema.categories, std::vector<std::string>(5, "Person"));
}

TEST_F(EnumerationWalk, AnEmptyFirstPageIsLoggedAtDebugOnly)
{
    WalkSchema schema;
    {
        // Closed before the DEBUG capture opens, so that each count covers one walk.
        RecordCapture capture("base.schema", Logger::INFO);
        SessionData session;
        // Nothing was listed for this filter, so the first page is empty; that is an ordinary end
        // and not an error.
        EXPECT_TRUE(isEmptyObject(schema.nextItem(session, DS_USER)));
        EXPECT_EQ(RecordCapture::count("No unix"), 0U);
    }
    RecordCapture capture("base.schema", Logger::DEBUG);
    // A new session, because the cursor of the first one has already ended and would not search
    // again.
    SessionData session;
    EXPECT_TRUE(isEmptyObject(schema.nextItem(session, DS_USER)));
    EXPECT_TRUE(session.cursor(DS_USER).schemaEnded);
    EXPECT_EQ(RecordCapture::count(std::string("DEBUG base.schema No unix Persons in domain 0.  Search: ") + kUserFilter),
              1U);
}

TEST_F(EnumerationWalk, WhatEachTypeSkips)
{
    // The type and the one entry listed for it, then whether the walk gives it out and what it
    // logs if not.
    struct Row {
        DSObjectType type;
        std::map<std::string, std::string> values;
        bool handedOut;
        const char* record;  // "" : none of the skip texts
    };
    // Users and groups are skipped for lack of a _UnixName. A netgroup whose cn starts with byte 1
    // is dropped without a record. Hosts and services are skipped when _nssEntryInvalid or
    // _negativeResponse is true, in upper case too, while "false" keeps them. Local users, local
    // groups and aliases pass even without a _UnixName. In "\x01ng" the escape ends before the n,
    // which is no hex digit.
    const Row rows[] = {
        {DS_USER, {{"cn", "u"}}, false, "DEBUG base.schema Skipping override item (CN=e,CN=x)"},
        {DS_USER, {{"_UnixName", "u"}}, true, ""},
        {DS_GROUP, {{"cn", "g"}}, false, "DEBUG base.schema Skipping override item (CN=e,CN=x)"},
        {DS_NETGROUP, {{"cn", "\x01ng"}}, false, ""},
        {DS_NETGROUP, {{"cn", "ng"}}, true, ""},
        {DS_HOST, {{"cn", "h"}, {"_nssEntryInvalid", "true"}}, false,
         "DEBUG base.schema Skipping invalid NSS item (CN=e,CN=x)"},
        {DS_HOST, {{"cn", "h"}, {"_nssEntryInvalid", "false"}}, true, ""},
        {DS_SERVICE, {{"cn", "s"}, {"_negativeResponse", "TRUE"}}, false,
         "DEBUG base.schema Skipping invalid NSS item (CN=e,CN=x)"},
        {DS_LOCAL_USER, {{"cn", "lu"}}, true, ""},
        {DS_LOCAL_GROUP, {}, true, ""},
        {DS_USER_ALIAS, {{"cn", "a"}}, true, ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        // A map is sorted by key and '_' comes before 'c', so for the first host row the trace
        // shows "true" and not "h". The empty() test is needed for the local group, whose map has
        // no first element.
        SCOPED_TRACE(std::to_string(row.type) + " " + (row.values.empty() ? "" : row.values.begin()->second));
        ++n;
        WalkSchema schema;
        // A base of its own per row: no search marker of an earlier row answers.
        schema.bases[row.type] = "CN=r" + std::to_string(n) + ",CN=z,CN=Zones,DC=vexo,DC=test";
        // The number differs from row to row but the DN is the same, so the expected records can
        // name one fixed DN.
        entries->list(schema.getEnumerationFilter(row.type), {pagedEntry(100 + n, "CN=e,CN=x", row.values)});
        RecordCapture capture("base.schema");
        SessionData session;
        const std::vector<std::string> out = walkAll(schema, session, row.type);
        EXPECT_EQ(out.size(), row.handedOut ? 1U : 0U);
        // Counts skip records of any wording, so a row fails if the entry is also reported under a
        // second reason.
        const std::size_t skipTexts = RecordCapture::count("base.schema Skipping");
        if (*row.record != '\0') {
            EXPECT_EQ(RecordCapture::count(row.record), 1U);
            EXPECT_EQ(skipTexts, 1U);
        } else {
            EXPECT_EQ(skipTexts, 0U);
        }
        // entries belongs to the fixture and outlives the row, so the row's entry is taken out
        // again before the next one.
        entries->list(schema.getEnumerationFilter(row.type), {});
    }
}

TEST_F(EnumerationWalk, ServerDownInALaterDomainEndsTheWalkWithTheFailure)
{
    WalkSchema schema;
    entries->list(kUserFilter, users(1, 1));
    auto other = std::make_shared<PagedEntries>();
    // A lost server is not a matter of one domain, so the walk stops here instead of moving on as
    // it does after 32.
    other->failing[kUserFilter] = -1;
    addDomain(schema, other, "OTHER.TEST");
    RecordCapture capture("base.schema");
    SessionData session;
    // The first domain still delivers its user; the second is searched only by the next call,
    // which is where the failure appears.
    EXPECT_EQ(entryValue(schema.nextItem(session, DS_USER), "_dn"), zoneUserDN(1));
    EXPECT_EQ(raised([&] { schema.nextItem(session, DS_USER); }).substr(0, 14), "LDAPException:");
    EXPECT_EQ(RecordCapture::count("INFO  base.schema nextItem(Person) got exception '"), 1U);
    EXPECT_EQ(RecordCapture::count("-- giving up immediately"), 1U);
    EXPECT_FALSE(session.cursor(DS_USER).pagedResults);
    // The page is dropped, yet the list does not count as ended: the caller can tell a failure
    // from a complete walk.
    EXPECT_FALSE(session.cursor(DS_USER).schemaEnded);
}

TEST_F(EnumerationWalk, NoSuchObjectInADomainMovesOnToTheNext)
{
    WalkSchema schema;
    // The LDAP result code for noSuchObject: the base is absent in this domain, which says nothing
    // about the next one.
    entries->failing[kUserFilter] = 32;
    auto other = std::make_shared<PagedEntries>();
    other->list(kUserFilter, users(7, 8));
    addDomain(schema, other, "OTHER.TEST");
    RecordCapture capture("base.schema");
    SessionData session;
    EXPECT_EQ(walkAll(schema, session, DS_USER), (std::vector<std::string>{zoneUserDN(7), zoneUserDN(8)}));
    EXPECT_EQ(RecordCapture::count("WARN  base.schema nextItem(Person) got exception '"), 1U);
    EXPECT_EQ(RecordCapture::count("-- moving to next domain"), 1U);
    EXPECT_TRUE(session.cursor(DS_USER).schemaEnded);
    // The index went past the second domain and was set back when the walk ended.
    EXPECT_EQ(session.cursor(DS_USER).domainIndex, 0);
}

TEST_F(EnumerationWalk, AnObjectThatCannotBeHandedOutCostsOnlyItself)
{
    WalkSchema schema;
    entries->list(kUserFilter, users(1, 4));
    // Each of the three entries fails in its own way, and each way has its own record: not found,
    // an LDAP error, and an empty object without any exception.
    schema.objectFor[zoneUserDN(1)] = [](ADObject&) -> ADObject {
        throw NotFoundException(__FILE__, __LINE__, "Object not found", 0);
    };
    schema.objectFor[zoneUserDN(2)] = [](ADObject&) -> ADObject {
        throw LDAPException(__FILE__, __LINE__, "fetch : scripted", 81);
    };
    schema.objectFor[zoneUserDN(3)] = [](ADObject&) { return ADObject(static_cast<ADObjectImpl*>(nullptr)); };
    RecordCapture capture("base.schema");
    SessionData session;
    // Entries 1 and 2 fill the first page, so a page that yields nothing must not be taken for the
    // end of the list.
    EXPECT_EQ(walkAll(schema, session, DS_USER), (std::vector<std::string>{zoneUserDN(4)}));
    EXPECT_EQ(RecordCapture::count("INFO  base.schema Skipping orphaned item (" + zoneUserDN(1) + ")"), 1U);
    EXPECT_EQ(RecordCapture::count("DEBUG base.schema Skipping orphaned/unavailable user (" + zoneUserDN(2) + ")"), 1U);
    EXPECT_EQ(RecordCapture::count("INFO  base.schema Skipping invalid object (" + zoneUserDN(3) + ")"), 1U);
}

TEST_F(EnumerationWalk, CurrentItemNeedsAStartedListAndAPosition)
{
    WalkSchema schema;
    entries->list(kUserFilter, users(1, 2));
    SessionData session;
    // No nextItem has run for this session yet, so there is no position to read; the answer is an
    // empty object and not an exception.
    EXPECT_TRUE(isEmptyObject(schema.currentItem(session, DS_USER)));
    RecordCapture capture("base.schema");
    EXPECT_EQ(entryValue(schema.nextItem(session, DS_USER), "_dn"), zoneUserDN(1));
    // Gives the same entry again: reading the current item does not move the cursor.
    EXPECT_EQ(entryValue(schema.currentItem(session, DS_USER), "_dn"), zoneUserDN(1));
    char text[64];
    // The record contains the session's address, so the expected text is made at run time; %p
    // requires a void pointer, hence the cast.
    std::snprintf(text, sizeof text, "session: %p, item: ", static_cast<void*>(&session));
    // One record from nextItem and one from currentItem. The capture was opened after the first,
    // empty currentItem.
    EXPECT_EQ(RecordCapture::count(text + zoneUserDN(1)), 2U);
    // Set by hand while the position is still there, to show that the ended flag alone is enough
    // to give nothing.
    session.cursor(DS_USER).ended = true;
    EXPECT_TRUE(isEmptyObject(schema.currentItem(session, DS_USER)));
}

TEST_F(EnumerationWalk, AnUnfinishedGroupIsHandedOutAgain)
{
    WalkSchema schema;
    entries->list("(displayName=$VexoGroupVersion*)",
                  {pagedEntry(1, "CN=g1,CN=Groups", {{"_UnixName", "g1"}}),
                   pagedEntry(2, "CN=g2,CN=Groups", {{"_UnixName", "g2"}})});
    RecordCapture capture("base.schema");
    SessionData session;
    EXPECT_EQ(entryValue(schema.nextItem(session, DS_GROUP), "_dn"), "CN=g1,CN=Groups");
    // Any value but zero makes nextItem stay on the group it gave last; the 3 reappears in the
    // record below.
    session.cursor(DS_GROUP).unfinishedGroup = 3;
    EXPECT_EQ(entryValue(schema.nextItem(session, DS_GROUP), "_dn"), "CN=g1,CN=Groups");
    EXPECT_EQ(RecordCapture::count("nextItem returning unfinished group at 3"), 1U);
    // Nothing in nextItem clears it for the caller here; with zero the walk moves on to g2.
    session.cursor(DS_GROUP).unfinishedGroup = 0;
    EXPECT_EQ(entryValue(schema.nextItem(session, DS_GROUP), "_dn"), "CN=g2,CN=Groups");
    // Three calls gave out a group, but the repeated g1 is not counted a second time.
    EXPECT_EQ(session.cursor(DS_GROUP).returned, 2);
}

TEST_F(EnumerationWalk, AMapInAnotherDomainIsReadThroughThatDomainsBinding)
{
    WalkSchema schema;
    // The DC parts name the domain: DC=other,DC=test leads to OTHER.TEST, which is not the agent's
    // own.
    schema.bases[DS_HOST] = "CN=hosts,CN=NisMaps,CN=z,CN=Zones,DC=other,DC=test";
    auto other = std::make_shared<PagedEntries>();
    other->list(kNisFilter, {pagedEntry(1, "CN=h1,CN=hosts", {{"cn", "h1"}})});
    PagedCacheBinding otherBinding(&agent, other, "OTHER.TEST");
    // The agent finds the binding under the domain's name, so the key must equal the name derived
    // from the base.
    agent.bindings["OTHER.TEST"] = &otherBinding;
    RecordCapture capture("base.schema");
    SessionData session;
    EXPECT_EQ(walkAll(schema, session, DS_HOST), (std::vector<std::string>{"CN=h1,CN=hosts"}));
    EXPECT_GE(RecordCapture::count("DEBUG base.schema Redirect to domain:OTHER.TEST for \"host\" using adagent's binding"),
              1U);
    // The agent's own domain was not asked at all, so the entry cannot have come from there.
    EXPECT_TRUE(entries->pages.empty());
    // Users are always read in the agent's own domain.
    EXPECT_EQ(schema.getEnumerationBind(0, DS_USER), binding.get());
}

TEST_F(EnumerationWalk, WithoutAnAgentTheDomainsAreExhausted)
{
    WalkSchema schema;
    // There is something to find, so the empty answers below are due to the missing agent.
    entries->list(kUserFilter, users(1, 1));
    setHelperAgent(nullptr);
    SessionData session;
    EXPECT_TRUE(isEmptyObject(schema.nextItem(session, DS_USER)));
    EXPECT_TRUE(session.cursor(DS_USER).schemaEnded);
    // The result is a list without elements and not a null pointer, so callers may use it
    // unchecked.
    EXPECT_TRUE(schema.startEnumerationSearch(DS_USER, 0)->empty());
    setHelperAgent(&agent);
    // The agent is back by now: what is refused is index 1, beyond the single domain of this
    // setup.
    EXPECT_EQ(raised([&] { schema.getEnumerationBind(1); }),
              "DomainNotFoundException: Schema only supports one binding rc 0");
}

TEST_F(EnumerationWalk, SearchesOfOneType)
{
    WalkSchema schema;
    entries->list(kUserFilter, users(1, 3));
    entries->list(std::string("(&") + kUserFilter + "(cn=u2))", users(2, 2));
    CacheOps ops = 0;
    // Unlike startEnumerationSearch below, this reads by pages and returns the filter, scope and
    // page size along with the objects.
    PagedObjectList list = schema.searchObjectsOfType(DS_USER, 0, "(cn=u2)", ops, false);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->objects->size(), 1U);
    EXPECT_EQ(list->filter, std::string("(&") + kUserFilter + "(cn=u2))");
    EXPECT_EQ(list->scope, 2);
    // Taken from the agentrix.paged.search.max key that the fixture sets.
    EXPECT_EQ(list->pageSize, 2);
    const ADObjectList all = schema.startEnumerationSearch(DS_USER, 0);
    // All three in one call, although a page holds two: this search does not go by pages.
    EXPECT_EQ(all->size(), 3U);
    // Only the unpaged search is listed here; the one narrowed by (cn=u2) went through the paged
    // call and leaves no trace in this list.
    EXPECT_EQ(entries->searches, (std::vector<std::string>{std::string(kUserFilter) +
                                                           " @ CN=Users,CN=z,CN=Zones,DC=vexo,DC=test"}));
}

TEST(SimpleCategoryFilter, Rows)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    // Simple means exactly one objectClass or objectCategory term with a known class. Case does
    // not matter and a blank may follow, but a second closing bracket, a missing bracket or =, or
    // a surrounding & makes it false.
    const std::pair<const char*, bool> rows[] = {
        {"(objectClass=ipHost)", true},
        {"(OBJECTCATEGORY=iphost)", true},
        {"(objectClass=ipHost) ", true},
        {"objectClass=ipHost)", false},
        {"(objectClass=nothing)", false},
        {"(cn=ipHost)", false},
        {"(objectClassipHost)", false},
        {"(objectClass=ipHost", false},
        {"(&(objectClass=ipHost)(cn=a))", false},
        {"(objectClass=ipHost))", false},
        {"", false},
    };
    for (const auto& [filter, simple] : rows)
        EXPECT_EQ(schema.isSimpleCategoryFilter(filter), simple) << filter;
}

}  // namespace
}  // namespace vexo::test
