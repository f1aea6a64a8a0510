// The caching binding's paged search: pages served from the search's
// marker, the directory path with its marker, the next pages, the
// background refresh task and the string-array copies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/bgpagedsearch.h"
#include "tests/cache/support/paged_fixture.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

constexpr CacheOps kRead = 0x1;
constexpr CacheOps kReadWrite = 0x3;

class CachePagedSearch : public PagedFixture {};

TEST_F(CachePagedSearch, FreshMarkerServesTheFirstPageFromTheCache)
{
    users(250, true);
    storeMarker(250);
    PagedObjectList list = search(kRead);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->objects->size(), 100u);
    EXPECT_EQ(list->objects->front().getGuid(), pagedUserGuid(1));
    EXPECT_EQ(list->objects->back().getGuid(), pagedUserGuid(100));
    ASSERT_EQ(list->guidQueue.size(), 150u);
    EXPECT_EQ(Guid(list->guidQueue.front()), pagedUserGuid(101));
    EXPECT_EQ(list->cookie, "vexoCacheCookie");
    EXPECT_FALSE(list->lastPage);
    EXPECT_TRUE(directory->calls("pagedSearch").empty());
}

TEST_F(CachePagedSearch, MissingObjectWithoutQueueReadsTheDirectory)
{
    users(250, true);
    storeMarker(250);
    dcCache().flush(pagedUserGuid(7));
    RecordCapture capture("base.bind.cache");
    PagedObjectList list = search(kRead);
    const std::vector<std::string> records = RecordCapture::take();
    EXPECT_EQ(countContaining(records, "Paged search result object(s) flushed, expiring search marker"), 1);
    EXPECT_EQ(countContaining(records, "pagedSearch: ignoring cache, search expired: " + pageKey(0)), 1);
    ASSERT_EQ(directory->calls("pagedSearch").size(), 1u);
    EXPECT_EQ(directory->calls("pagedSearch")[0].server, kDedicatedServer);
    EXPECT_NE(list->cookie, "vexoCacheCookie");
    EXPECT_EQ(list->objects->size(), 100u);
}

TEST_F(CachePagedSearch, MissingObjectWithQueueServesTheStaleResultAndQueuesARefresh)
{
    QueueProbe queue;
    users(250, true);
    storeMarker(250);
    dcCache().flush(pagedUserGuid(7));
    PagedObjectList list = search(kRead);
    EXPECT_EQ(list->objects->size(), 99u);
    EXPECT_EQ(list->guidQueue.size(), 150u);
    EXPECT_EQ(list->cookie, "vexoCacheCookie");
    EXPECT_EQ(queue.ids(), std::vector<std::string>{"pagedSearch:" + pageKey(0)});
    EXPECT_TRUE(directory->calls("pagedSearch").empty());
}

TEST_F(CachePagedSearch, NoBackgroundFlagNeverServesAStaleResult)
{
    QueueProbe queue;
    users(250, true);
    storeMarker(250);
    dcCache().flush(pagedUserGuid(7));
    PagedObjectList list = search(kRead | 0x8);
    EXPECT_TRUE(queue.ids().empty());
    EXPECT_EQ(directory->calls("pagedSearch").size(), 1u);
    EXPECT_NE(list->cookie, "vexoCacheCookie");
}

TEST_F(CachePagedSearch, PageOneOrInterruptedMarkerFlushesEveryMarkerAndReadsTheDirectory)
{
    for (const char* suffix : {":page:1", ":page:0PagingInterrupted"}) {
        SCOPED_TRACE(suffix);
        directory->forgetCalls();
        users(150, true);
        const Guid page0 = storeMarker(150);
        const std::string extraKey = pageKey(0).substr(0, pageKey(0).size() - std::strlen(":page:0")) + suffix;
        const Guid extra = storeMarker(1, extraKey);
        RecordCapture capture("base.bind.cache");
        PagedObjectList list = search(kRead);
        const std::vector<std::string> records = RecordCapture::take();
        EXPECT_EQ(countContaining(records, "Flushing all paged search markers"), 1);
        EXPECT_FALSE(dcCache().fetch(page0));
        EXPECT_FALSE(dcCache().fetch(extra));
        EXPECT_EQ(directory->calls("pagedSearch").size(), 1u);
        list.reset();
    }
}

TEST_F(CachePagedSearch, NarrowerMarkerIsRewrittenByAWritingSearch)
{
    users(250, true);
    const Guid guid = storeMarker(3);
    ADObject narrow = dcCache().fetch(guid);
    const char* const narrower[] = {"sAMAccountName", nullptr};
    narrow["_AttrHash"] = static_cast<unsigned int>(helpers.attrListId(narrower));
    dcCache().store(narrow);

    PagedObjectList list = search(kReadWrite);
    EXPECT_EQ(directory->calls("pagedSearch").size(), 3u);
    ADObject marker = dcCache().fetch(guid);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker["_searchGuidList"].m_values.size(), 250u);
    EXPECT_EQ(static_cast<uint32_t>(getUIntAttr(marker, "_AttrHash", 0)), helpers.attrListId(kAttrs));
    EXPECT_EQ(list->cookie, "vexoCacheCookie");
    EXPECT_EQ(list->objects->size(), 100u);
    EXPECT_EQ(list->guidQueue.size(), 150u);
    // Every unit came back.
    EXPECT_EQ(binding->pagedSearchSemaphore->count, 5);
}

TEST_F(CachePagedSearch, EmptyResultOfAWritingSearchLeavesANegativeMarker)
{
    directory->listFor(kFilter, {});
    PagedObjectList list = search(kReadWrite);
    ADObject marker = dcCache().fetch(helpers.marker.peek(pageKey(0)));
    ASSERT_TRUE(marker);
    EXPECT_EQ(std::string(marker["_negativeResponse"]), "TRUE");
    EXPECT_FALSE(marker.attributeExists("_searchGuidList", true));
    EXPECT_TRUE(list->objects->empty());
    EXPECT_TRUE(list->lastPage);
}

TEST_F(CachePagedSearch, WriteWithoutReadRunsAsReadWrite)
{
    users(150, false);
    PagedObjectList list = search(0x2);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->cookie, "vexoCacheCookie");
    EXPECT_EQ(list->objects->size(), 100u);
    EXPECT_EQ(list->guidQueue.size(), 50u);
    // No cache lookup of the search's markers, but the marker is written.
    for (const std::string& asked : helpers.takeMarkerAsks())
        EXPECT_EQ(asked.find(":page:1"), std::string::npos) << asked;
    ADObject marker = dcCache().fetch(helpers.marker.peek(pageKey(0)));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker["_searchGuidList"].m_values.size(), 150u);
}

class CachePagedSearchNextPage : public PagedFixture {};

TEST_F(CachePagedSearchNextPage, CacheServedListDeliversTheQueuedGuids)
{
    users(250, true);
    storeMarker(250);
    PagedObjectList list = search(kRead);
    binding->nextPage(list, 7);
    EXPECT_EQ(list->objects->size(), 100u);
    EXPECT_FALSE(list->lastPage);
    binding->nextPage(list, 7);
    EXPECT_EQ(list->objects->size(), 50u);
    EXPECT_EQ(list->objects->back().getGuid(), pagedUserGuid(250));
    EXPECT_TRUE(list->lastPage);
    binding->nextPage(list, 7);
    EXPECT_TRUE(list->objects->empty());
    EXPECT_EQ(list->cookie, "vexoCacheCookie");
    EXPECT_TRUE(directory->calls("pagedSearch").empty());
}

TEST_F(CachePagedSearchNextPage, MissingObjectWithQueueQueuesARefreshUnderThatPagesKey)
{
    QueueProbe queue;
    users(250, true);
    storeMarker(250);
    PagedObjectList list = search(kRead);
    dcCache().flush(pagedUserGuid(150));
    binding->nextPage(list, 7);
    EXPECT_EQ(list->objects->size(), 99u);
    EXPECT_EQ(queue.ids(), std::vector<std::string>{"pagedSearch:" + pageKey(1)});
}

TEST_F(CachePagedSearchNextPage, MissingObjectWithoutQueueFlushesThatPagesMarker)
{
    users(250, true);
    storeMarker(250);
    PagedObjectList list = search(kRead);
    ASSERT_EQ(list->cookie, "vexoCacheCookie");
    // A marker under the delivered page's key (made after the search, which
    // would take it for an earlier page-by-page result).
    const Guid pageMarker = storeMarker(1, pageKey(1));
    dcCache().flush(pagedUserGuid(150));
    helpers.takeMarkerAsks();
    int lockedWhileAsked = -1;
    helpers.marker.onAsk = [&](const std::string& key, bool create) {
        if (key == pageKey(1) && create)
            lockedWhileAsked = binding->pageMarkerLock.writerFlag();
    };
    EXPECT_NO_THROW(binding->nextPage(list, 7));
    helpers.marker.onAsk = nullptr;
    EXPECT_GT(lockedWhileAsked, 0);
    EXPECT_EQ(list->objects->size(), 99u);
    EXPECT_FALSE(dcCache().fetch(pageMarker));
    const std::vector<std::string> asked = helpers.takeMarkerAsks();
    EXPECT_NE(std::find(asked.begin(), asked.end(), pageKey(1) + " create"), asked.end());
    EXPECT_NE(std::find(agent.calls.begin(), agent.calls.end(), "getBinding VEXO.TEST"), agent.calls.end());
    EXPECT_EQ(binding->pageMarkerLock.writerFlag(), 0);
}

TEST_F(CachePagedSearchNextPage, UnavailableServerEndsThePagingQuietly)
{
    users(250, false);
    PagedObjectList list = search(kRead);
    ASSERT_FALSE(list->lastPage);
    directory->fail("pagedSearch", Failure::ldap(51));
    directory->fail("pagedSearch", Failure::ldap(51));
    RecordCapture capture("base.bind.cache");
    EXPECT_NO_THROW(binding->nextPage(list, 7));
    EXPECT_EQ(countContaining(RecordCapture::take(), "(page 1) LDAP unavailable, giving up"), 1);
    EXPECT_TRUE(list->lastPage);
    EXPECT_TRUE(list->objects->empty());
}

TEST_F(CachePagedSearchNextPage, FinishedDirectoryListGivesAnEmptyPageWithoutARequest)
{
    users(50, false);
    PagedObjectList list = search(kRead);
    ASSERT_TRUE(list->lastPage);
    const std::size_t before = directory->calls("pagedSearch").size();
    binding->nextPage(list, 7);
    EXPECT_TRUE(list->objects->empty());
    EXPECT_EQ(directory->calls("pagedSearch").size(), before);
}

TEST_F(CachePagedSearchNextPage, DirectoryListPagesThroughItsDedicatedBinding)
{
    users(250, false);
    PagedObjectList list = search(kRead);
    binding->nextPage(list, 7);
    binding->nextPage(list, 7);
    EXPECT_EQ(list->objects->back().getGuid(), pagedUserGuid(250));
    EXPECT_TRUE(list->lastPage);
    for (const DirectoryCall& call : directory->calls("pagedSearch"))
        EXPECT_EQ(call.server, kDedicatedServer);
    EXPECT_EQ(binding->pagedSearchSemaphore->count, 4);
    list.reset();
    EXPECT_EQ(binding->pagedSearchSemaphore->count, 5);
}

TEST_F(CachePagedSearchNextPage, BackgroundRefreshReadsEveryPageAndRewritesTheMarker)
{
    QueueProbe queue;
    users(250, true);
    const Guid guid = storeMarker(250);
    dcCache().flush(pagedUserGuid(7));
    PagedObjectList list = search(kRead);
    ASSERT_EQ(queue.ids().size(), 1u);
    queue.runQueue(0);
    EXPECT_TRUE(queue.ids().empty());
    EXPECT_EQ(directory->calls("pagedSearch").size(), 3u);
    ADObject marker = dcCache().fetch(guid);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker["_searchGuidList"].m_values.size(), 250u);
    EXPECT_TRUE(dcCache().fetch(pagedUserGuid(7)));
    EXPECT_EQ(binding->pagedSearchSemaphore->count, 5);
}

TEST(PagedSearchStrings, DupStringArray)
{
    EXPECT_EQ(dupStringArray(nullptr), nullptr);
    const char* const onlyEnd[] = {nullptr};
    EXPECT_EQ(dupStringArray(onlyEnd), nullptr);
    const char* const names[] = {"cn", "uSNChanged", nullptr};
    char** copy = dupStringArray(names);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy[0], "cn");
    EXPECT_STREQ(copy[1], "uSNChanged");
    EXPECT_EQ(copy[2], nullptr);
    EXPECT_NE(static_cast<const void*>(copy[0]), static_cast<const void*>(names[0]));
    freeStringArray(copy);
    freeStringArray(nullptr);
}

TEST(PagedSearchStrings, TaskKeepsAStaticListAndCopiesAnother)
{
    static const char* const known[] = {"cn", "gidNumber", nullptr};
    registerStaticAttrList(known);
    BGPagedSearch kept(nullptr, "k", 10, "(cn=*)", "DC=x", known, 2, 0, false);
    EXPECT_EQ(kept.attrs, known);
    EXPECT_FALSE(kept.ownsAttrs);
    EXPECT_EQ(kept.getID(), "pagedSearch:k");

    std::vector<std::string> names = {"sn", "mail"};
    const char* const other[] = {names[0].c_str(), names[1].c_str(), nullptr};
    BGPagedSearch copied(nullptr, "k", 10, "(cn=*)", "DC=x", other, 2, 0, false);
    EXPECT_TRUE(copied.ownsAttrs);
    EXPECT_NE(copied.attrs, other);
    names.clear();
    EXPECT_STREQ(copied.attrs[0], "sn");
    EXPECT_STREQ(copied.attrs[1], "mail");
    EXPECT_FALSE(copied.isDeDupable());
}

}  // namespace
}  // namespace vexo::test
