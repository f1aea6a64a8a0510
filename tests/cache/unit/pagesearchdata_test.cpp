// The paged-search iterators and the zone-schema iterators over scripted
// directories, schemas and zone levels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/pagesearchdata.h"
#include "tests/cache/support/enumeration_double.h"
#include "tests/cache/support/paged_fixture.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

class PagedSearchData : public PagedFixture {
protected:
    std::vector<std::string> walk(LdapPagedSearchData2& iterator)
    {
        std::vector<std::string> out;
        for (ADObject object = iterator.nextObject(); object; object = iterator.nextObject())
            out.push_back(object.getGuid().toHex());
        return out;
    }
    std::vector<std::string> expected(int from, int to)
    {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i)
            out.push_back(pagedUserGuid(i).toHex());
        return out;
    }
};

TEST_F(PagedSearchData, NoResultEndsAtOnce)
{
    directory->listFor(kFilter, {});
    LdapPagedSearchData2 iterator(100, binding.get(), kFilter, kBase, kAttrs, 2, 0, 0);
    EXPECT_FALSE(iterator.nextObject());
    EXPECT_EQ(directory->calls("pagedSearch").size(), 1u);
}

TEST_F(PagedSearchData, DirectoryResultComesInOrderOverThreePages)
{
    users(250, false);
    LdapPagedSearchData2 iterator(100, binding.get(), kFilter, kBase, kAttrs, 2, 0, 0);
    EXPECT_EQ(walk(iterator), expected(1, 250));
    EXPECT_EQ(iterator.objectCount, 250);
    EXPECT_FALSE(iterator.nextObject());
}

TEST_F(PagedSearchData, GivenListIsWalkedWithoutPaging)
{
    ADObjectList objects;
    for (int i = 1; i <= 3; ++i)
        objects->push_back(ADObject(pagedUserGuid(i).toExtendedDN() + ";" + pagedUserDN(i)));
    LdapPagedSearchData2 iterator(objects);
    EXPECT_EQ(walk(iterator), expected(1, 3));
    EXPECT_FALSE(iterator.nextObject());
    EXPECT_EQ(iterator.binding, nullptr);
    EXPECT_EQ(iterator.cacheOps, 7u);
    EXPECT_TRUE(directory->calls().empty());
}

TEST_F(PagedSearchData, SetAttrsKeepsACopyOrNull)
{
    users(1, false);
    LdapPagedSearchData2 iterator(100, binding.get(), kFilter, kBase, kAttrs, 2, 0, 0);
    ASSERT_NE(iterator.attrs, nullptr);
    EXPECT_STREQ(iterator.attrs[0], "sAMAccountName");
    const char* const onlyEnd[] = {nullptr};
    iterator.setAttrs(onlyEnd);
    EXPECT_EQ(iterator.attrs, nullptr);
}

// Counts the bindings it deletes.
class CountedBinding : public PagedTestBinding {
public:
    using PagedTestBinding::PagedTestBinding;
    ~CountedBinding() override { ++deleted(); }
    static int& deleted()
    {
        static int count = 0;
        return count;
    }
};

TEST_F(PagedSearchData, OwnedBindingDiesWithTheIterator)
{
    users(3, false);
    CountedBinding::deleted() = 0;
    auto* owned = new CountedBinding(&agent, directory, kBindDomain);
    {
        LdapPagedSearchData2 iterator(100, owned, kFilter, kBase, kAttrs, 2, 0, 0, true, false);
        EXPECT_EQ(walk(iterator).size(), 3u);
    }
    EXPECT_EQ(CountedBinding::deleted(), 1);
    auto kept = std::make_unique<CountedBinding>(&agent, directory, kBindDomain);
    {
        LdapPagedSearchData2 iterator(100, kept.get(), kFilter, kBase, kAttrs, 2, 0, 0, false, false);
    }
    EXPECT_EQ(CountedBinding::deleted(), 1);
}

TEST_F(PagedSearchData, CacheServedWalkGoesOnPastAFlushedPage)
{
    users(250, true);
    storeMarker(250);
    LdapPagedSearchData2 iterator(100, binding.get(), kFilter, kBase, kAttrs, 2, 0, 1);
    for (int i = 101; i <= 200; ++i)
        dcCache().flush(pagedUserGuid(i));
    std::vector<std::string> want = expected(1, 100);
    for (const std::string& guid : expected(201, 250))
        want.push_back(guid);
    EXPECT_EQ(walk(iterator), want);
    EXPECT_TRUE(directory->calls("pagedSearch").empty());
}

TEST_F(PagedSearchData, TakePageHandsOverWholePages)
{
    users(150, false);
    LdapPagedSearchData1 iterator(100, binding.get(), kFilter, kBase, kAttrs, 2, 0, 0);
    EXPECT_EQ(iterator.takePage()->size(), 100u);
    EXPECT_EQ(iterator.takePage()->size(), 50u);
    EXPECT_TRUE(iterator.takePage()->empty());
}

// Two domains (two directories) at zone level 1, one more at level 2.
class SchemaPagedSearchData : public PagedFixture {
protected:
    void SetUp() override
    {
        PagedFixture::SetUp();
        first = std::make_unique<PagedTestBinding>(&agent, directory, kBindDomain);
        second = std::make_unique<PagedTestBinding>(&agent, secondDirectory, kBindDomain);
        deeper = std::make_unique<PagedTestBinding>(&agent, deeperDirectory, kBindDomain);
        levelOne.domains = {first.get(), second.get()};
        levelTwo.domains = {deeper.get()};
        source.levels = {{1, &levelOne}, {2, &levelTwo}};
        source.lastLevel = 2;
    }
    // Objects n..m (with attributes) in a directory under filter.
    void fill(Directory& dir, int from, int to, const std::map<int, DirAttributes>& extra = {})
    {
        std::vector<std::string> dns;
        for (int i = from; i <= to; ++i) {
            DirAttributes attributes = {{"cn", {"o" + std::to_string(i)}}};
            const auto found = extra.find(i);
            if (found != extra.end())
                attributes.insert(found->second.begin(), found->second.end());
            dir.put(pagedUserGuid(i), pagedUserDN(i), attributes);
            dns.push_back(pagedUserDN(i));
        }
        dir.listFor(kFilter, dns);
    }
    std::vector<std::string> walk(ISchemaLdapSearchData& iterator)
    {
        std::vector<std::string> out;
        for (ADObject object = iterator.nextObject(); object; object = iterator.nextObject())
            out.push_back(std::string(object["cn"]));
        return out;
    }

    std::shared_ptr<Directory> secondDirectory = std::make_shared<Directory>();
    std::shared_ptr<Directory> deeperDirectory = std::make_shared<Directory>();
    std::unique_ptr<PagedTestBinding> first, second, deeper;
    FakeSchema levelOne, levelTwo;
    FakeSource source;
};

TEST_F(SchemaPagedSearchData, StopsAfterTheMaximumCount)
{
    fill(*directory, 1, 5);
    RecordCapture capture("base.pagedsearchdata");
    SchemaLdapPagedSearchData iterator(&levelOne, 100, kFilter, "", "", 0, DS_USER, 2, "", "", "", false);
    EXPECT_EQ(walk(iterator), (std::vector<std::string>{"o1", "o2"}));
    const std::vector<std::string> records = RecordCapture::take();
    EXPECT_EQ(countContaining(records, "SchemaLdapPagedSearchData  maxObjectCount 2 "), 1);
    EXPECT_EQ(countContaining(records, "SchemaLdapPagedSearchData object count exceeded"), 1);
    EXPECT_EQ(levelOne.categories.front(), "Person");
}

TEST_F(SchemaPagedSearchData, WalksEveryDomainAndDeeperLevelsOnce)
{
    fill(*directory, 1, 2);
    fill(*secondDirectory, 3, 3);
    // Object 2 is found again one level deeper.
    fill(*deeperDirectory, 2, 4);
    levelTwo.nextLevelFilter.filter = kFilter;
    levelTwo.nextLevelFilter.objectType = DS_USER;
    RecordCapture capture("base.pagedsearchdata");
    SchemaLdapPagedSearchData iterator(&levelOne, 100, kFilter, "", "", 0, DS_USER, 0, "uid", "", kFilter, true);
    EXPECT_EQ(walk(iterator), (std::vector<std::string>{"o1", "o2", "o3", "o4"}));
    EXPECT_EQ(countContaining(RecordCapture::take(), "nextObject new search at next zone depth: 2"), 1);
    EXPECT_EQ(directory->calls("pagedSearch")[0].base, "OU=Domain0,DC=vexo,DC=test");
    EXPECT_EQ(secondDirectory->calls("pagedSearch")[0].base, "OU=Domain1,DC=vexo,DC=test");
}

TEST_F(SchemaPagedSearchData, DepthOperatorsCompareTheAttribute)
{
    fill(*directory, 1, 4, {{1, {{"depth", {"0"}}}}, {2, {{"depth", {"1"}}}}, {3, {{"depth", {"2"}}}}});
    struct Row {
        const char* op;
        std::vector<std::string> passing;
    };
    for (const Row& row : {Row{"<=", {"o1", "o2"}}, Row{"<", {"o1"}}, Row{">=", {"o2", "o3"}}, Row{">", {"o3"}},
                           Row{"==", {}}}) {
        SCOPED_TRACE(row.op);
        SchemaLdapPagedSearchData iterator(&levelOne, 100, kFilter, "depth", row.op, 1, DS_USER, 0, "", "", "",
                                           false);
        EXPECT_EQ(walk(iterator), row.passing);
    }
}

TEST_F(SchemaPagedSearchData, FailingDomainIsPassedOverWithAWarning)
{
    fill(*directory, 1, 2);
    fill(*secondDirectory, 3, 4);
    directory->fail("pagedSearch", Failure::ldap(LDAP_OPERATIONS_ERROR));
    RecordCapture capture("base.pagedsearchdata");
    SchemaLdapPagedSearchData iterator(&levelOne, 100, kFilter, "", "", 0, DS_USER, 0, "", "", "", false);
    EXPECT_EQ(walk(iterator), (std::vector<std::string>{"o3", "o4"}));
    EXPECT_EQ(countContaining(RecordCapture::take(), "nextObject got exception '"), 1);
}

TEST_F(SchemaPagedSearchData, OrphansAreSkipped)
{
    fill(*directory, 1, 3, {{2, {{"orphan", {"yes"}}}}});
    RecordCapture capture("base.pagedsearchdata");
    SchemaLdapPagedSearchData iterator(&levelOne, 100, kFilter, "", "", 0, DS_USER, 0, "", "", "", false);
    EXPECT_EQ(walk(iterator), (std::vector<std::string>{"o1", "o3"}));
    EXPECT_EQ(countContaining(RecordCapture::take(), "Skipping orphan object: orphan "), 1);
}

TEST_F(SchemaPagedSearchData, AutomountEntriesAreSearchedInTheirMap)
{
    fill(*directory, 1, 1);
    SchemaLdapPagedSearchData iterator(&levelOne, 100, kFilter, "", "", 0, DS_AUTOMOUNT, 0, "", "(ou=auto.home)", "",
                                       false);
    EXPECT_EQ(directory->calls("pagedSearch")[0].base, "CN=auto.home,CN=automount,DC=vexo,DC=test");
}

TEST_F(SchemaPagedSearchData, CollectingIteratorUsesSizeLimitThousand)
{
    fill(*directory, 1, 1001);
    fill(*secondDirectory, 1002, 1003);
    SchemaLdapSearchData iterator(&levelOne, kFilter, "", "", 0, DS_USER, "", "", "", false);
    int count = 0;
    while (iterator.nextObject())
        ++count;
    EXPECT_EQ(count, 1002);
    EXPECT_EQ(directory->calls("search").size(), 1u);
}

}  // namespace
}  // namespace vexo::test
