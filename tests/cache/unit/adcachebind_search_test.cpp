// The caching binding's search with search markers, the by-name lookups and
// the cached ranged values.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "cache/nocachemode.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/cachebind_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

const char* const kSearchAttrs[] = {"sAMAccountName", "uSNChanged", nullptr};
constexpr const char* kFilter = "(objectClass=user)";
constexpr const char* kBase = "CN=Users,DC=vexo,DC=test";

std::string userDN(const std::string& name) { return "CN=" + name + ",CN=Users,DC=vexo,DC=test"; }
// The number alone decides the GUID, so user i has the name u<i> and the same GUID wherever a test
// needs it.
Guid userGuid(unsigned char n) { return Guid(guidHex(0xab, n)); }

// Keeps the order of the list, since the tests compare the order of results as well as their
// members.
std::vector<std::string> guidsOf(const ADObjectList& list)
{
    std::vector<std::string> out;
    for (const ADObject& object : *list)
        out.push_back(object.getGuid().toHex());
    return out;
}

class ADCacheBindingSearch : public CacheBindingFixture {
protected:
    // Users u1..un in the directory.
    void users(int n)
    {
        for (int i = 1; i <= n; ++i)
            directory->put(userGuid(static_cast<unsigned char>(i)), userDN("u" + std::to_string(i)),
                           {{"sAMAccountName", {"u" + std::to_string(i)}}, {"uSNChanged", {"10"}}});
    }
    // Scripts the result for this exact filter text, in the order of the numbers given. A second
    // call for the same filter replaces the result, which the refresh tests use.
    void answer(const std::string& filter, const std::vector<int>& which)
    {
        std::vector<std::string> dns;
        for (int i : which)
            dns.push_back(userDN("u" + std::to_string(i)));
        directory->listFor(filter, dns);
    }
    // Passes the fixed base, list and scope 2. Only the flags, filter and size limit vary, so two
    // calls that agree in the filter and the limit share a marker.
    ADObjectList search(ADCacheBinding& binding, CacheOps ops, const std::string& filter = kFilter, int sizeLimit = 0)
    {
        return binding.search(filter, kBase, kSearchAttrs, 2, sizeLimit, ops, false, false);
    }
    // Has to use the same base, scope and limit as search(), or the tests would look for the
    // marker under a key that was never stored.
    std::string key(ADCacheBinding& binding, const std::string& filter = kFilter, int sizeLimit = 0)
    {
        return binding.searchMarkerKey(filter, kBase, 2, sizeLimit);
    }
    // Two steps, as the marker lives in the cache like other objects: the helper turns the key
    // into a GUID, and the cache gives the object for it.
    ADObject marker(ADCacheBinding& binding, const std::string& filter = kFilter, int sizeLimit = 0)
    {
        return dcCache().fetch(helpers.marker.peek(key(binding, filter, sizeLimit)));
    }
    static std::vector<std::string> hexes(const std::vector<int>& which)
    {
        std::vector<std::string> out;
        for (int i : which)
            out.push_back(userGuid(static_cast<unsigned char>(i)).toHex());
        return out;
    }
    static std::vector<std::string> listed(ADObject& marker)
    {
        // A marker of an empty result has no list at all, which is reported as an empty vector.
        if (!marker.attributeExists("_searchGuidList", true))
            return {};
        const ADValues& values = marker["_searchGuidList"].m_values;
        return std::vector<std::string>(values.begin(), values.end());
    }
};

TEST_F(ADCacheBindingSearch, RepeatWithinTheMarkersLifeMakesNoCall)
{
    users(2);
    answer(kFilter, {1, 2});
    auto binding = makeBinding();
    EXPECT_EQ(guidsOf(search(*binding, 0x007)), hexes({1, 2}));
    ASSERT_EQ(directory->calls("search").size(), 1U);
    // The caller's list goes out as it is, without the widening that 0x400 brings to a fetch.
    EXPECT_EQ(directory->calls("search")[0].attrs, "sAMAccountName,uSNChanged");
    // The marker: the GUIDs in result order, the list's id, the server.
    ADObject stored = marker(*binding);
    ASSERT_TRUE(stored);
    EXPECT_EQ(listed(stored), hexes({1, 2}));
    // The id ties the marker to the attribute list of the search, as it does for a single cached
    // object.
    EXPECT_EQ(stored["_AttrHash"].toUInt(), helpers.attrListId(kSearchAttrs));
    EXPECT_EQ(std::string(stored["_server"]), kBindServer);
    EXPECT_FALSE(stored.attributeExists("_negativeResponse", false));
    // The marker carries its own key, so it can be told which search it belongs to.
    EXPECT_EQ(std::string(stored["_vexoldapFilter"]), key(*binding));
    // The objects themselves are cached.
    EXPECT_TRUE(dcCache().fetch(userGuid(1)));
    EXPECT_TRUE(dcCache().fetch(userGuid(2)));

    // Served from the marker and the two cached objects: same GUIDs, same order, and the call
    // count stays at 1.
    EXPECT_EQ(guidsOf(search(*binding, 0x007)), hexes({1, 2}));
    EXPECT_EQ(directory->calls("search").size(), 1U);

    // A cached empty result.
    const std::string none = "(sAMAccountName=nobody)";
    // Nothing is scripted for this filter, so the directory's answer is empty. That is worth a
    // marker too, flagged as negative in place of a list.
    EXPECT_TRUE(search(*binding, 0x007, none)->empty());
    ADObject empty = marker(*binding, none);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty["_negativeResponse"].toBool());
    EXPECT_TRUE(search(*binding, 0x007, none)->empty());
    // One call for the first filter and one for the empty result; both repeats were answered from
    // their markers.
    EXPECT_EQ(directory->calls("search").size(), 2U);

    // The virtual overloads take the default flags.
    Binding& plain = *binding;
    // The two overloads take no flags, and the second no size limit either. Both find the marker
    // stored for limit 0, so the count does not move.
    EXPECT_EQ(guidsOf(plain.search(kFilter, kBase, kSearchAttrs, 2, 0, false, false)), hexes({1, 2}));
    EXPECT_EQ(guidsOf(binding->search(kFilter, kBase, kSearchAttrs, 2, false, false)), hexes({1, 2}));
    EXPECT_EQ(directory->calls("search").size(), 2U);
}

TEST_F(ADCacheBindingSearch, LongFiltersAndNoMarkerFlagGetNoMarker)
{
    users(1);
    auto binding = makeBinding();
    struct Case {
        std::size_t length;
        CacheOps ops;
        std::size_t calls;  // of two searches
    };
    // 399 characters still get a marker and 400 do not, so the limit lies between them. The last
    // case is short but adds 0x020, which turns the marker off.
    for (const Case c : {Case{399, 0x007, 1}, Case{400, 0x007, 2}, Case{40, 0x027, 2}}) {
        SCOPED_TRACE(c.length);
        // "(description=xxx...)" of the length asked.
        const std::string head = "(description=" + std::to_string(c.ops);
        // For 0x007 the head is 14 characters, so 384 times x and the closing bracket make 399.
        // The flags in the head, 7 or 39 in decimal, are part of the text.
        const std::string filter = head + std::string(c.length - head.size() - 1, 'x') + ")";
        ASSERT_EQ(filter.size(), c.length);
        answer(filter, {1});
        // Forgets the calls and marker requests of the case before, so both counts start from
        // nothing.
        directory->forgetCalls();
        helpers.takeMarkerAsks();
        search(*binding, c.ops, filter);
        search(*binding, c.ops, filter);
        EXPECT_EQ(directory->calls("search").size(), c.calls);
        if (c.calls == 2) {
            // The helper must not even be asked for a marker, so an ineligible search leaves no
            // entry in its index.
            EXPECT_TRUE(helpers.takeMarkerAsks().empty()) << "no key, no marker";
            EXPECT_TRUE(helpers.marker.peek(key(*binding, filter)).isNull());
        }
    }
}

TEST_F(ADCacheBindingSearch, FlushedListedObjectRefreshesAndDropsWhatLeftTheResult)
{
    users(3);
    answer(kFilter, {1, 2});
    auto binding = makeBinding();
    search(*binding, 0x007);
    // u1 leaves the cache, u2 leaves the directory's answer.
    dcCache().flush(userGuid(1));
    answer(kFilter, {1, 3});
    RecordCapture capture("base.bind.cache");
    EXPECT_EQ(guidsOf(search(*binding, 0x007)), hexes({1, 3}));
    EXPECT_EQ(directory->calls("search").size(), 2U);
    // One of the two listed objects was still in the cache, hence 1 != 2.
    EXPECT_EQ(capture.count("Search result object(s) flushed: 1 != 2. expiring search marker"), 1U);
    // The old marker listed u2 and the new complete result does not, so its cached copy is taken
    // as outdated.
    EXPECT_FALSE(dcCache().fetch(userGuid(2))) << "dropped from the result, flushed";
    EXPECT_TRUE(dcCache().fetch(userGuid(1)));
    EXPECT_TRUE(dcCache().fetch(userGuid(3)));
    ADObject stored = marker(*binding);
    // The marker is rewritten with the new result, so a third search would not compare against the
    // old list.
    EXPECT_EQ(listed(stored), hexes({1, 3}));
}

TEST_F(ADCacheBindingSearch, ResultCutAtTheSizeLimitFlushesNothing)
{
    users(3);
    answer(kFilter, {1, 2});
    auto binding = makeBinding();
    // The limit is part of the marker key, so the second search has to use the same one to meet
    // this marker.
    search(*binding, 0x007, kFilter, 2);
    dcCache().flush(userGuid(1));
    // The directory has three matches and the limit lets through u1 and u3. u2 is absent only
    // because of the cut, unlike in the test before, so its copy must stay.
    answer(kFilter, {1, 3, 2});
    EXPECT_EQ(guidsOf(search(*binding, 0x007, kFilter, 2)), hexes({1, 3}));
    EXPECT_TRUE(dcCache().fetch(userGuid(2))) << "a cut result says nothing of what it left out";
}

TEST_F(ADCacheBindingSearch, RefreshMergesWithTheOldCopies)
{
    users(2);
    answer(kFilter, {1, 2});
    auto binding = makeBinding();
    search(*binding, 0x007);
    // Only the marker is made stale. The objects remain cached, which gives the refresh an old
    // copy of each to merge with.
    helpers.setStale(helpers.marker.peek(key(*binding)), true);
    // The first search merged as well; its records are dropped so that only those of the refresh
    // are compared.
    helpers.takeMerges();
    search(*binding, 0x007);
    // The base is the GUID of the old copy. In a fetch without one the same field reads null.
    EXPECT_EQ(helpers.takeMerges(),
              (std::vector<std::string>{"prepare ad " + userDN("u1") + " base=" + userGuid(1).toHex() + " ops=7",
                                        "prepare ad " + userDN("u2") + " base=" + userGuid(2).toHex() + " ops=7"}));
    // 0x200: the plain helper keeps the cache-only attributes.
    helpers.setStale(helpers.marker.peek(key(*binding)), true);
    search(*binding, 0x207);
    // The flags are recorded in decimal: 0x207 is 512 + 7 = 519. They reach the helper unchanged.
    EXPECT_EQ(helpers.takeMerges().at(0), "preserve plain " + userDN("u1") + " base=" + userGuid(1).toHex() + " ops=519");
}

TEST_F(ADCacheBindingSearch, CacheOnlyFlag)
{
    users(1);
    answer(kFilter, {1});
    auto binding = makeBinding();
    // No usable marker: the cache has nothing to say, the directory is not
    // asked, and no marker key is made.
    EXPECT_TRUE(search(*binding, 0x041)->empty());
    EXPECT_TRUE(directory->calls("search").empty());
    // A single lookup is recorded. Creating a marker for a search that was never made would claim
    // a result nobody has.
    EXPECT_EQ(helpers.takeMarkerAsks(), (std::vector<std::string>{key(*binding) + " lookup"}));
    // Without 0x001 the flag does not keep the directory out.
    EXPECT_EQ(search(*binding, 0x040)->size(), 1U);
    EXPECT_EQ(directory->calls("search").size(), 1U);
    // In no-cache mode it is ignored.
    NoCacheMode::set();
    EXPECT_EQ(search(*binding, 0x041)->size(), 1U);
    NoCacheMode::reset();
    EXPECT_EQ(directory->calls("search").size(), 2U);
    // A stale marker in cache-only mode: its list as it is.
    ASSERT_TRUE(dcCache().flush(true));
    // The cache was just emptied, so this search is the third call and stores the marker that the
    // next lines make stale.
    search(*binding, 0x007);
    helpers.setStale(helpers.marker.peek(key(*binding)), true);
    // Staleness is overlooked here because asking the directory is ruled out; the count below
    // stays at 3.
    EXPECT_EQ(guidsOf(search(*binding, 0x041)), hexes({1}));
    EXPECT_EQ(directory->calls("search").size(), 3U);
}

TEST_F(ADCacheBindingSearch, FailuresAndStaleAnswers)
{
    users(2);
    answer(kFilter, {1, 2});
    auto binding = makeBinding();
    // Without a marker to fall back on the failure reaches the caller.
    directory->fail("search", Failure::ldap(1));
    EXPECT_THROW(search(*binding, 0x007), LDAPException);
    search(*binding, 0x007);
    const Guid markerGuid = helpers.marker.peek(key(*binding));
    // From here on a usable but stale marker exists, so each search tries the directory first and
    // has something to return if that fails.
    helpers.setStale(markerGuid, true);
    {
        // A referral always reaches the caller.
        directory->fail("search", Failure::ldap(10));
        RecordCapture capture("base.bind.cache");
        // Thrown although a stale list is at hand, in contrast to the two codes below.
        EXPECT_THROW(search(*binding, 0x007), LDAPReferralException);
        EXPECT_EQ(
            capture.count("Referral exception searching VEXO.TEST for " + std::string(kBase) + ":" + kFilter + "!"),
            1U);
    }
    // Last: an unavailable server leaves the binding disconnected.
    for (const int code : {1, 51}) {
        SCOPED_TRACE(code);
        directory->fail("search", Failure::ldap(code));
        RecordCapture capture("base.bind.cache");
        EXPECT_EQ(guidsOf(search(*binding, 0x007)), hexes({1, 2})) << "the stale list";
        // Only code 1 is recorded as unexpected. An unavailable server is an ordinary reason to
        // use the old list and leaves no such record.
        EXPECT_EQ(capture.count("LDAP search " + std::string(kBase) + ":" + kFilter +
                                " threw unexpected exception: search : scripted failure " + std::to_string(code)),
                  code == 1 ? 1U : 0U);
    }
}

TEST_F(ADCacheBindingSearch, EmptyRefreshMarksTheMarkerNegative)
{
    users(1);
    auto binding = makeBinding();
    // No result is scripted yet, so the first search stores a negative marker.
    EXPECT_TRUE(search(*binding, 0x007)->empty());
    ADObject first = marker(*binding);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first["_negativeResponse"].toBool());
    EXPECT_TRUE(listed(first).empty());

    answer(kFilter, {1});
    // Made stale, because a fresh negative marker would answer the next search without asking the
    // directory.
    helpers.setStale(first.getGuid(), true);
    EXPECT_EQ(search(*binding, 0x007)->size(), 1U);
    ADObject second = marker(*binding);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.getGuid(), first.getGuid()) << "a key keeps its marker";
    // The flag has to go when results appear. If it stayed on the reused marker, the list beside
    // it would contradict it.
    EXPECT_FALSE(second.attributeExists("_negativeResponse", false));
    EXPECT_EQ(listed(second), hexes({1}));
}

TEST_F(ADCacheBindingSearch, SearchByNameFilterBaseScopeAndList)
{
    users(1);
    auto binding = makeBinding();
    const std::string filter = buildSearchByNameFilter("Person", "sAMAccountName", "u1");
    directory->listFor(filter, {userDN("u1")});
    // The null list asks for the default attributes of the category, which are compared below.
    EXPECT_EQ(binding->searchByName("Person", "sAMAccountName", "u1", 0x007, nullptr)->size(), 1U);
    const std::vector<DirectoryCall> calls = directory->calls("search");
    ASSERT_EQ(calls.size(), 1U);
    // Person is searched with the class User, while Group below uses its own name for both class
    // and category.
    EXPECT_EQ(calls[0].filter, "(&(objectClass=User)(objectCategory=Person)(sAMAccountName=u1))");
    EXPECT_EQ(calls[0].base, "");
    EXPECT_EQ(calls[0].scope, 2);
    EXPECT_EQ(calls[0].attrs, "sAMAccountName,userPrincipalName,uSNChanged,description");
    // The two colons in a row come from the empty base; the last part is the size limit 0.
    EXPECT_FALSE(helpers.marker.peek("VEXO.TEST::" + filter + ":S:0").isNull());
    // The name is escaped for the filter.
    binding->searchByName("Group", "cn", "a*(b)", 0x007, kSearchAttrs);
    // Each of the characters *, ( and ) is preceded by a backslash, so the name is matched
    // literally and cannot change the structure of the filter.
    EXPECT_EQ(directory->calls("search").at(1).filter, "(&(objectClass=Group)(objectCategory=Group)(cn=a\\*\\(b\\)))");
    EXPECT_EQ(directory->calls("search").at(1).attrs, "sAMAccountName,uSNChanged");
}

using ADCacheBindingFetchByName = ADCacheBindingSearch;

TEST_F(ADCacheBindingFetchByName, UserIndexShortcut)
{
    users(1);
    auto binding = makeBinding();
    // Built as the server would have returned it and stored directly, so the cache has the user
    // without a search having been made.
    ADObject cached = directory->entryOf(userDN("u1"), kBindServer);
    dcCache().store(cached);
    // Both names lead to the same GUID. Whether the second is used depends on the setting tested
    // further down.
    helpers.user.plant("sAMAccountName", "u1", "VEXO.TEST", userGuid(1));
    helpers.user.plant("userPrincipalName", "u1@vexo.test", "VEXO.TEST", userGuid(1));

    ADObject found = binding->fetchByName("Person", "sAMAccountName", "u1", false, 0x007, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.getGuid(), userGuid(1));
    EXPECT_TRUE(directory->calls("search").empty());

    // Not enabled in the zone: nothing, and still no search.
    RecordCapture capture("base.bind.cache");
    // The fourth argument asks for enabled objects only, and u1 has no _UnixName. The index entry
    // is enough to decide this without a search.
    EXPECT_FALSE(binding->fetchByName("user", "sAMAccountName", "u1", true, 0x007, nullptr));
    EXPECT_EQ(capture.count("Skipping u1 from cache since the object is not enabled in the current zone"), 1U);
    EXPECT_TRUE(directory->calls("search").empty());

    // userPrincipalName only with "agentrix.cache.upn.index".
    binding->fetchByName("Person", "userPrincipalName", "u1@vexo.test", false, 0x007, nullptr);
    EXPECT_EQ(directory->calls("search").size(), 1U);
    {
        ScopedKey upnIndex("agentrix.cache.upn.index", "Yes");
        EXPECT_TRUE(binding->fetchByName("Person", "userPrincipalName", "u1@vexo.test", false, 0x007, nullptr));
        // Still 1: with the setting on, the index answers.
        EXPECT_EQ(directory->calls("search").size(), 1U);
    }
    // A stale copy, another category or the global catalog: a search.
    helpers.setStale(userGuid(1), true);
    // Search two. The mark is removed right after, so the Computer lookup, search three, is
    // decided by its category and not by the copy's age.
    binding->fetchByName("Person", "sAMAccountName", "u1", false, 0x007, nullptr);
    helpers.setStale(userGuid(1), false);
    binding->fetchByName("Computer", "sAMAccountName", "u1", false, 0x007, nullptr);
    auto gc = makeBinding("$");
    gc->fetchByName("Person", "sAMAccountName", "u1", false, 0x007, nullptr);
    // One for userPrincipalName without the setting, then one each for the stale copy, the other
    // category and the global catalog.
    EXPECT_EQ(directory->calls("search").size(), 4U);
}

TEST_F(ADCacheBindingFetchByName, OneResultOrNone)
{
    users(2);
    auto binding = makeBinding();
    const std::string filter = buildSearchByNameFilter("user", "cn", "u");
    // Two matches for one name. Neither is preferred, so the caller gets a null object instead of
    // an arbitrary one.
    directory->listFor(filter, {userDN("u1"), userDN("u2")});
    RecordCapture capture("base.bind.cache");
    EXPECT_FALSE(binding->fetchByName("user", "cn", "u", false, 0x003, nullptr));
    EXPECT_EQ(capture.count("Found multiple entries for u, returning none"), 1U);
    const std::vector<std::string> warnings = capture.matching("Found multiple entries for u");
    ASSERT_EQ(warnings.size(), 1U);
    // A record begins with its level, so finding WARN at position 0 checks the level and not just
    // the text.
    EXPECT_EQ(warnings[0].rfind("WARN", 0), 0U) << warnings[0];

    directory->listFor(buildSearchByNameFilter("user", "cn", "one"), {userDN("u2")});
    ADObject one = binding->fetchByName("user", "cn", "one", false, 0x003, nullptr);
    ASSERT_TRUE(one);
    EXPECT_EQ(one.getGuid(), userGuid(2));
    // No result is scripted for this name, so the empty list also ends in a null object.
    EXPECT_FALSE(binding->fetchByName("user", "cn", "none", false, 0x003, nullptr));
}

TEST_F(ADCacheBindingFetchByName, UnixOnlyWalk)
{
    users(3);
    // Marks u2 and u3 as enabled in the zone; u1 stays without the attribute and is the one passed
    // over.
    directory->set(userDN("u2"), "_UnixName", "u2");
    directory->set(userDN("u3"), "_UnixName", "u3");
    auto binding = makeBinding();
    const std::string both = buildSearchByNameFilter("user", "cn", "both");
    directory->listFor(both, {userDN("u1"), userDN("u2")});
    // Two results, but only u2 is enabled. The ones not enabled are left out before the results
    // are counted, so this is no ambiguity.
    ADObject enabled = binding->fetchByName("user", "cn", "both", true, 0x003, nullptr);
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled.getGuid(), userGuid(2));

    RecordCapture capture("base.bind.cache");
    directory->listFor(buildSearchByNameFilter("user", "cn", "two"), {userDN("u2"), userDN("u3")});
    EXPECT_FALSE(binding->fetchByName("user", "cn", "two", true, 0x003, nullptr));
    // Both candidates are enabled, so the record names the two DNs and nothing is returned.
    EXPECT_EQ(capture.count("Found multiple entries for two enabled in the zone (" + userDN("u2") + " and " +
                            userDN("u3") + "), returning none"),
              1U);
    directory->listFor(buildSearchByNameFilter("user", "cn", "plain"), {userDN("u1")});
    // A single match is not enough on its own: it still has to be enabled.
    EXPECT_FALSE(binding->fetchByName("user", "cn", "plain", true, 0x003, nullptr));
    EXPECT_EQ(capture.count("Skipping plain since the object is not enabled in the current zone"), 1U);
}

TEST_F(ADCacheBindingFetchByName, GlobalCatalogWalkAsksTheAgent)
{
    users(2);
    auto gc = makeBinding("$");
    directory->listFor(buildSearchByNameFilter("user", "cn", "x"), {userDN("u1"), userDN("u2")});
    // The global catalog's copies have no zone data; the domain's copy of u2
    // has.
    ADObject domainCopy(userGuid(2).toExtendedDN() + ";" + userDN("u2"));
    domainCopy["_UnixName"] = "u2";
    // The double finds objects by lower-case DN. Nothing is entered for u1, so the walk has to go
    // on to the second candidate.
    agent.finds[toLower(userDN("u2"))] = domainCopy;
    ADObject found = gc->fetchByName("user", "cn", "x", true, 0x003, nullptr);
    ASSERT_TRUE(found);
    // The domain's object is returned, not the global catalog's copy, which lacks the zone data.
    EXPECT_EQ(found, domainCopy);
    // The candidates are asked about in result order, and the caller's 0x003 is handed on to the
    // agent as ops=3.
    EXPECT_EQ(agent.calls,
              (std::vector<std::string>{"postStart", "getInitCreds 1 1 0", "find " + userDN("u1") + " ops=3",
                                        "find " + userDN("u2") + " ops=3"}));
}

using ADCacheBindingValues = ADCacheBindingSearch;

TEST_F(ADCacheBindingValues, FromACachedCopyOrTheDirectory)
{
    const std::string dn = userDN("g1");
    directory->put(userGuid(9), dn, {{"uSNChanged", {"9"}}, {"member", {"a", "b", "c"}}});
    auto binding = makeBinding();
    ADObject copy = directory->entryOf(dn, kBindServer);
    copy.removeAttribute("member");
    // One value in the cache against three in the directory, so the size alone shows where the
    // values came from.
    copy["member"] = "a";
    // The id of the category's own list marks the copy as read with it. The lookup takes its
    // category from the object itself.
    copy["_AttrHash"] = static_cast<unsigned int>(helpers.attrListId(helpers.attrListForCategory(copy.getCategory())));
    dcCache().store(copy);

    // Fresh: the cached values, no call.
    RecordCapture capture("base.bind.cache");
    ADObject object = dcCache().fetch(userGuid(9));
    binding->getAttributeValues(object, "member", false, 0x007);
    EXPECT_EQ(object["member"].size(), 1U);
    EXPECT_TRUE(directory->calls().empty());
    EXPECT_EQ(capture.count("getAttributes " + dn + " (member) returned from cache"), 1U);

    // Stale, but uSNChanged unchanged: one read of the object, no ranged read.
    helpers.setStale(userGuid(9), true);
    object = dcCache().fetch(userGuid(9));
    binding->getAttributeValues(object, "member", false, 0x007);
    // The directory still has uSNChanged 9, so the filter below matches nothing. That confirms the
    // cached single value, and the costlier ranged read is spared.
    EXPECT_EQ(object["member"].size(), 1U);
    ASSERT_EQ(directory->calls("fetch").size(), 1U);
    EXPECT_EQ(directory->calls("fetch")[0].filter, "(!(uSNChanged=9))");
    EXPECT_TRUE(directory->calls("getAttributeValues").empty());

    // Changed: the values from the directory, kept in the cached copy.
    directory->set(dn, "uSNChanged", "10");
    directory->forgetCalls();
    object = dcCache().fetch(userGuid(9));
    binding->getAttributeValues(object, "member", false, 0x007);
    EXPECT_EQ(object["member"].size(), 3U);
    EXPECT_EQ(directory->calls("getAttributeValues").size(), 1U);
    // Read from the cache again rather than from the object passed in, to show that the new values
    // were stored as well.
    EXPECT_EQ(dcCache().fetch(userGuid(9))["member"].size(), 3U);
    EXPECT_EQ(capture.count("Fetched 3 member(s) of " + dn + "."), 1U);

    // Cache only: nothing at all.
    directory->forgetCalls();
    // Has only a GUID and a DN. The flag forbids the directory call that could supply the values,
    // so the object is left without the attribute.
    ADObject bare(userGuid(9).toExtendedDN() + ";" + dn);
    binding->getAttributeValues(bare, "member", false, 0x041);
    EXPECT_FALSE(bare.attributeExists("member", true));
    EXPECT_TRUE(directory->calls().empty());
}

TEST_F(ADCacheBindingValues, DeletedObject)
{
    const std::string dn = userDN("gone");
    auto binding = makeBinding();
    ADObject copy(userGuid(8).toExtendedDN() + ";" + dn);
    // The copy has a uSNChanged and is stale below, which leads to a check with the directory. The
    // directory has no object at this DN.
    copy["uSNChanged"] = "3";
    copy["member"] = "a";
    copy["_server"] = kBindServer;
    dcCache().store(copy);
    helpers.setStale(userGuid(8), true);
    ADObject object = dcCache().fetch(userGuid(8));
    try {
        binding->getAttributeValues(object, "member", false, 0x007);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& error) {
        // The caller gets an exception of its own text with the code 32, not an empty list, which
        // would look like a group without members.
        EXPECT_STREQ(error.what(), "object has been deleted");
        EXPECT_EQ(error.rc(), 32);
    }
    // The copy is removed as well, so later reads cannot be served the deleted object.
    EXPECT_FALSE(dcCache().fetch(userGuid(8)));
}

TEST_F(ADCacheBindingValues, DirectoryFailures)
{
    const std::string dn = userDN("g2");
    directory->put(userGuid(7), dn, {{"uSNChanged", {"8"}}, {"member", {"a", "b"}}});
    auto binding = makeBinding();

    // Unavailable after a cached attempt: the object as it is.
    ADObject copy = directory->entryOf(dn, kBindServer);
    // The cached copy has 7 and one member, the directory 8 and two. The check therefore returns
    // the changed object, and only the ranged read after it fails.
    copy["uSNChanged"] = "7";
    copy["member"] = "a";
    dcCache().store(copy);
    helpers.setStale(userGuid(7), true);
    ADObject object = dcCache().fetch(userGuid(7));
    directory->fail("getAttributeValues", Failure::ldap(51));
    // Does not throw: the re-read object already has values, and the two members below are the
    // directory's.
    binding->getAttributeValues(object, "member", false, 0x007);
    ASSERT_TRUE(object);
    EXPECT_EQ(object["member"].size(), 2U) << "the re-read object, values not read again";

    // Unavailable without one: WARN and re-thrown. (An unavailable server
    // leaves a binding disconnected: a new one for each case.)
    RecordCapture capture("base.bind.cache");
    // Without uSNChanged and member there is nothing to fall back on, so the failures below reach
    // the caller.
    ADObject bare(userGuid(7).toExtendedDN() + ";" + dn);
    binding = makeBinding();
    directory->fail("getAttributeValues", Failure::ldap(51));
    EXPECT_THROW(binding->getAttributeValues(bare, "member", false, 0x007), LDAPException);
    EXPECT_EQ(capture.count("getAttributeValues " + dn + " (member) LDAP unavailable"), 1U);
    const std::vector<std::string> warnings = capture.matching("LDAP unavailable");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0].rfind("WARN", 0), 0U) << warnings[0];
    // Any other: WARN and re-thrown.
    binding = makeBinding();
    directory->fail("getAttributeValues", Failure::ldap(50));
    EXPECT_THROW(binding->getAttributeValues(bare, "member", false, 0x007), LDAPException);
    EXPECT_EQ(capture.count("getAttributeValues " + dn +
                            " (member) unexpected error: getAttributeValues : scripted failure 50"),
              1U);
    // No such object: the copy flushed, a negative entry kept, re-thrown.
    directory->fail("getAttributeValues", Failure::ldap(32));
    EXPECT_THROW(binding->getAttributeValues(bare, "member", false, 0x007), LDAPException);
    // The copy stored earlier in this test goes as soon as the directory says the object does not
    // exist.
    EXPECT_FALSE(dcCache().fetch(userGuid(7)));
    // The negative entry is found by DN, so the next lookup of this DN can be answered without
    // asking the directory.
    const Guid negative = helpers.ad.indexOf(dn);
    ASSERT_FALSE(negative.isNull());
    EXPECT_TRUE(dcCache().fetch(negative)["_negativeResponse"].toBool());
}

}  // namespace
}  // namespace vexo::test
