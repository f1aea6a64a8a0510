// The object helpers as the caching binding's helper interface reaches
// them, with caching off: singletons, the DN index that knows only GUID DNs,
// the age rule, merges and the attribute-list ids (the index files and the
// marker index: tests/objecthelper/sandbox/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "adobject/adobject.h"
#include "cache/nocachemode.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

std::vector<std::string> namesOf(const char* const* list)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i)
        out.emplace_back(list[i]);
    return out;
}

TEST(ObjectHelperBasics, Singletons)
{
    // The helpers' index files are not opened outside a sandbox.
    NoCacheMode::set();
    EXPECT_EQ(&ObjectHelper::instance(), &ObjectHelper::instance());
    EXPECT_EQ(&ADObjectHelper::instance(), &ADObjectHelper::instance());
    EXPECT_EQ(&GCObjectHelper::instance(), &GCObjectHelper::instance());
    EXPECT_EQ(&MarkerObjectHelper::instance(), &MarkerObjectHelper::instance());
    EXPECT_NE(static_cast<void*>(&ADObjectHelper::instance()), static_cast<void*>(&GCObjectHelper::instance()));
}

TEST(ObjectHelperBasics, IndexOfKnowsOnlyGuidDNs)
{
    // The helpers' index files are not opened outside a sandbox.
    NoCacheMode::set();
    const Guid guid("0102030405060708090a0b0c0d0e0f10");
    CachedObjectHelper& helper = ADObjectHelper::instance();
    EXPECT_EQ(helper.indexOf(guid.toExtendedDN()), guid);
    EXPECT_EQ(helper.indexOf(guid.toExtendedDN() + ";CN=x,DC=vexo,DC=test"), guid);
    EXPECT_TRUE(helper.indexOf("CN=x,DC=vexo,DC=test").isNull());
    EXPECT_TRUE(UserObjectHelper::instance().indexOf("sAMAccountName", "ann", "VEXO.TEST").isNull());
}

TEST(ObjectHelperBasics, AgeRule)
{
    // The helpers' index files are not opened outside a sandbox.
    NoCacheMode::set();
    ScopedKey expires("agentrix.cache.expires", "100");
    ScopedKey refresh("agentrix.cache.refresh", "10");
    ScopedKey searchExpires("agentrix.cache.expires.search", "30");
    struct Case {
        const char* what;
        int64_t age;
        bool server;
        bool negative;
        int64_t expireTimeOffset;  // 0: none
        bool expired;
    };
    const Case cases[] = {
        {"fresh", 5, true, false, 0, false},
        {"no _server", 5, false, false, 0, true},
        {"older than the expire age", 101, true, false, 0, true},
        {"at the expire age", 100, true, false, 0, false},
        {"past its expire time", 5, true, false, -1, true},
        {"before its expire time", 5, true, false, 60, false},
        {"young negative entry", 5, true, true, 0, false},
        {"negative entry at the refresh age, no refresh asked", 10, true, true, 0, false},
        {"plain object past the refresh age", 50, true, false, 0, false},
    };
    // The helpers read the clock themselves: a case whose second ticked over
    // while it ran (an age of 100 becoming 101) is run again.
    const auto withinOneSecond = [](auto run) {
        for (;;) {
            const int64_t now = static_cast<int64_t>(std::time(nullptr));
            const auto result = run(now);
            if (static_cast<int64_t>(std::time(nullptr)) == now)
                return result;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto verdicts = withinOneSecond([&](int64_t now) {
            ADObject object("CN=x,DC=vexo,DC=test");
            if (c.server)
                object["_server"] = "dc1.vexo.test";
            if (c.negative)
                object["_negativeResponse"] = true;
            if (c.expireTimeOffset != 0)
                object["_ObjectExpireTime"] = now + c.expireTimeOffset;
            object.setAcquired(now - c.age);
            const CacheOps ops = CACHE_OPS_DEFAULT;
            return std::pair{ObjectHelper::instance().expired(object, ops),
                             ADObjectHelper::instance().expired(object, ops)};
        });
        EXPECT_EQ(verdicts.first, c.expired);
        EXPECT_EQ(verdicts.second, c.expired);
    }
    // Search markers take their helper's ".search" ages.
    const auto markerExpired = [&](int64_t age) {
        return withinOneSecond([&](int64_t now) {
            ADObject marker("CN=x,DC=vexo,DC=test");
            marker["_server"] = "dc1.vexo.test";
            marker.setAcquired(now - age);
            return MarkerObjectHelper::instance().expired(marker, CACHE_OPS_DEFAULT);
        });
    };
    EXPECT_TRUE(markerExpired(31));
    EXPECT_FALSE(markerExpired(29));
    ADObject object("CN=x,DC=vexo,DC=test");
    EXPECT_FALSE(ObjectHelper::instance().mustRefresh(object));
}

TEST(ObjectHelperBasics, MergesLeaveTheFreshObjectAsItIs)
{
    ADObject fresh("CN=x,DC=vexo,DC=test");
    fresh["description"] = "fresh";
    ADObject cached("CN=x,DC=vexo,DC=test");
    cached["description"] = "cached";
    cached["_UnixName"] = "x";
    const CacheOps ops = CACHE_OPS_DEFAULT;
    ObjectHelper::instance().prepare(fresh, cached, ops);
    ObjectHelper::instance().preserveCachedAttrs(fresh, cached, ops);
    EXPECT_EQ(std::string(fresh["description"]), "fresh");
    EXPECT_FALSE(fresh.attributeExists("_UnixName", false));
}

TEST(ObjectHelperBasics, AttributeLists)
{
    // The helpers' index files are not opened outside a sandbox.
    NoCacheMode::set();
    EXPECT_EQ(attrListId(nullptr), 38U);
    EXPECT_EQ(attrListId(allAttrList()), 26U);
    const char* const lower[] = {"samaccountname", "uSNChanged", nullptr};
    const char* const mixed[] = {"sAMAccountName", "USNCHANGED", nullptr};
    const char* const other[] = {"cn", nullptr};
    EXPECT_EQ(attrListId(lower), attrListId(mixed));
    EXPECT_NE(attrListId(lower), attrListId(other));
    EXPECT_GE(attrListId(other), 37U);

    const char** plus = allAttrListPlus(lower);
    std::vector<std::string> expected = namesOf(allAttrList());
    expected.emplace_back("samaccountname");
    expected.emplace_back("uSNChanged");
    EXPECT_EQ(namesOf(plus), expected);
    std::free(static_cast<void*>(plus));
    EXPECT_EQ(allAttrListPlus(nullptr), nullptr);

    EXPECT_EQ(attrListForCategory("Person"), UserObjectHelper::attrList());
    EXPECT_EQ(ADObjectHelper::instance().attrListForCategory("Group"), attrListForCategory("Group"));
    EXPECT_EQ(GCObjectHelper::instance().attrListForCategory("Group"), minimalAttrList());

    ADObject object("CN=x,DC=vexo,DC=test");
    EXPECT_FALSE(ADObjectHelper::instance().cachedAttributesMatch(object, lower));
    object["_AttrHash"] = static_cast<unsigned int>(attrListId(lower));
    EXPECT_TRUE(ADObjectHelper::instance().cachedAttributesMatch(object, mixed));
    EXPECT_FALSE(ADObjectHelper::instance().cachedAttributesMatch(object, other));
}

}  // namespace
}  // namespace vexo::test
