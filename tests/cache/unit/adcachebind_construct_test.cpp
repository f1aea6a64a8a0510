// The caching binding's construction: the "$" rule, the helpers and cache
// it takes, the paged-search semaphore's size, the refusal without
// registered helpers and the answers without an agent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cache/adcachebind.h"
#include "cache/binding_helpers.h"
#include "cache/cache_agent.h"
#include "tests/cache/support/cachebind_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

using ADCacheBindingConstruct = CacheBindingFixture;

TEST_F(ADCacheBindingConstruct, DollarIsTheForestsGlobalCatalog)
{
    // Set before the binding is made, because the domain expected for "$" is read from this field.
    agent.forest = "FOREST.TEST";
    auto gc = makeBinding("$");
    EXPECT_TRUE(gc->isGC());
    EXPECT_EQ(gc->getDomain(), "FOREST.TEST");
    // Addresses are compared here and below, so the binding has to hold the fixture's own cache,
    // helpers and agent and not equal copies of them.
    EXPECT_EQ(gc->cache, &gcCache());
    EXPECT_EQ(gc->objectHelper, &helpers.gc);
    EXPECT_EQ(gc->markerHelper, &helpers.marker);
    EXPECT_EQ(gc->agent, &agent);

    // A plain name is kept as the domain and leads to the other cache and object helper, while the
    // agent's forest plays no part.
    auto dc = makeBinding("VEXO.TEST");
    EXPECT_FALSE(dc->isGC());
    EXPECT_EQ(dc->getDomain(), "VEXO.TEST");
    EXPECT_EQ(dc->cache, &dcCache());
    EXPECT_EQ(dc->objectHelper, &helpers.ad);

    // The explicit flag skips the "$" rule.
    ADCacheBinding explicitGc(&agent, "FILE:/nonexistent/x", "OTHER.TEST", "", "", true);
    // The agent still reports FOREST.TEST, so OTHER.TEST shows that the flag picks the cache and
    // leaves the given name alone.
    EXPECT_TRUE(explicitGc.isGC());
    EXPECT_EQ(explicitGc.getDomain(), "OTHER.TEST");
    EXPECT_EQ(explicitGc.cache, &gcCache());
    ADCacheBinding literalDollar(&agent, "FILE:/nonexistent/x", "$", "", "", false);
    EXPECT_FALSE(literalDollar.isGC());
    EXPECT_EQ(literalDollar.cache, &dcCache());
}

TEST_F(ADCacheBindingConstruct, PagedSearchUnits)
{
    struct Case {
        const char* value;  // nullptr: absent
        int units;
    };
    // Absent and empty both give 5, 0 and -3 are raised to 1, and 7x counts by its leading digit,
    // which makes 7.
    const Case cases[] = {{nullptr, 5}, {"", 5}, {"0", 1}, {"-3", 1}, {"12", 12}, {"7x", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(absent)" : c.value);
        // The pointer stays empty for the absent case, so no key is made at all. A key that is
        // made dies with its pass, before the next case begins.
        std::unique_ptr<ScopedKey> key;
        if (c.value != nullptr)
            key = std::make_unique<ScopedKey>("agentrix.paged.search.max_conn", c.value);
        auto binding = makeBinding();
        ASSERT_TRUE(binding->pagedSearchSemaphore);
        EXPECT_EQ(binding->pagedSearchSemaphore->count, c.units);
    }
    // One semaphore per binding.
    auto first = makeBinding();
    auto second = makeBinding();
    // Both bindings are alive here, so two different addresses mean two semaphores and not one
    // address used twice.
    EXPECT_NE(first->pagedSearchSemaphore, second->pagedSearchSemaphore);
}

TEST(ADCacheBindingRefusal, RefusedWithoutRegisteredHelpers)
{
    // The call hands back the helpers registered so far; they are put back at the end, since the
    // registration outlives this test.
    BindingHelpers* previous = setBindingHelpers(nullptr);
    try {
        ADCacheBinding binding(nullptr, "FILE:/nonexistent/x", "VEXO.TEST", "", "");
        ADD_FAILURE() << "a caching binding was made without object helpers";
    } catch (const NotFoundException& error) {
        EXPECT_STREQ(error.what(), "caching binding refused: no object helpers are registered");
    }
    setBindingHelpers(previous);
}

TEST(ADCacheBindingWithoutAgent, NoAgentInstalledGivesTheNoAgentAnswers)
{
    // With an agent installed, a null argument would mean that agent, as the next test shows, and
    // the expectations below would not hold.
    ASSERT_EQ(cacheAgent(), nullptr);
    HelperDouble helpers;
    auto directory = std::make_shared<Directory>();
    // "$" without an agent: no forest to bind to, no cache.
    ADCacheBinding gc(nullptr, "FILE:/nonexistent/x", "$", "", "");
    EXPECT_TRUE(gc.isGC());
    EXPECT_EQ(gc.getDomain(), "");
    EXPECT_EQ(gc.agent, nullptr);
    EXPECT_EQ(gc.cache, nullptr);

    ADCacheBinding dc(nullptr, "FILE:/nonexistent/x", "VEXO.TEST", "", "");
    dc.setBinding(std::make_unique<DirectoryBinding>(directory, "VEXO.TEST", false));
    const Guid guid("11111111111111111111111111111111");
    directory->put(guid, "CN=ann,DC=vexo,DC=test", {{"uSNChanged", {"5"}}});
    const CacheOps ops = CACHE_OPS_DEFAULT;
    // A plain directory binding: every read asks the directory, nothing is
    // kept, connect needs no agent.
    ASSERT_TRUE(dc.fetch("CN=ann,DC=vexo,DC=test", nullptr, "(objectclass=*)", ops, false));
    ASSERT_TRUE(dc.fetch("CN=ann,DC=vexo,DC=test", nullptr, "(objectclass=*)", ops, false));
    // Two equal reads give two directory calls but one connect: the connection is reused while the
    // answers are not kept.
    EXPECT_EQ(directory->calls("fetch").size(), 2U);
    EXPECT_EQ(directory->calls("connect").size(), 1U);
    // Disconnected as far as negative entries go.
    RecordCapture capture("base.bind.cache");
    ADObject negative = dc.storeNegative("Person", "sAMAccountName", "bob");
    EXPECT_TRUE(negative.getGuid().isNull());
    EXPECT_EQ(capture.count("Skipping negative object because system is in disconnected mode Person "
                            "sAMAccountName=\"bob\" (GC=0)"),
              1U);
}

TEST(ADCacheBindingWithoutAgent, NullAgentMeansTheInstalledOne)
{
    HelperDouble helpers;
    AgentDouble installed;
    installed.forest = "INSTALLED.TEST";
    setCacheAgent(&installed);
    ADCacheBinding gc(nullptr, "FILE:/nonexistent/x", "$", "", "");
    // Taken away again before the checks, which proves that the binding got its agent during
    // construction and does not look it up later.
    setCacheAgent(nullptr);
    EXPECT_EQ(gc.agent, &installed);
    EXPECT_EQ(gc.getDomain(), "INSTALLED.TEST");
}

}  // namespace
}  // namespace vexo::test
