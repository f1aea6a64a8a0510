// When a cached copy is stale: the ages, the per-object expiry time,
// negative entries, the per-category keys. The network clock is shifted
// instead of waiting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adobject/adobject.h"
#include "cache/nocachemode.h"
#include "net/netclock.h"
#include "objecthelper/gc_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

// The clock moved forward for the scope.
class ShiftedClock {
public:
    explicit ShiftedClock(time_t seconds) { setNetClockOffset(seconds); }
    ~ShiftedClock() { setNetClockOffset(0); }
    ShiftedClock(const ShiftedClock&) = delete;
    ShiftedClock& operator=(const ShiftedClock&) = delete;
};

ADObject copyFrom(const char* server)
{
    ADObject object("CN=copy,DC=vexo,DC=test");
    if (server != nullptr)
        object["_server"] = server;
    object.setAcquired(static_cast<int64_t>(netNow()));
    return object;
}

TEST(FreshnessRules, Table)
{
    struct Row {
        const char* what;
        time_t age;
        bool negative;
        CacheOps ops;
        bool stale;
    };
    const Row rows[] = {
        {"age 10", 10, false, 0, false},
        {"age 10, refresh asked", 10, false, 0x08, true},
        {"age 3601", 3601, false, 0, true},
        {"age 3601, refresh asked", 3601, false, 0x08, true},
        {"age 3601, no age limits", 3601, false, 0x10, false},
        {"age 3600", 3600, false, 0, false},
        {"negative age 2, refresh asked", 2, true, 0x08, true},
        {"negative age 2, refresh asked, young negatives kept", 2, true, 0x108, false},
        {"negative age 2", 2, true, 0, false},
        {"age 4", 4, false, 0x08, false},
        {"age 5 is the refresh age", 5, false, 0x08, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ADObject object = copyFrom("dc1.vexo.test");
        if (row.negative)
            object["_negativeResponse"] = true;
        ShiftedClock clock(row.age);
        EXPECT_EQ(ObjectHelper::instance().expired(object, row.ops), row.stale);
    }
}

TEST(FreshnessRules, ObjectExpireTime)
{
    ADObject object = copyFrom("dc1.vexo.test");
    object["_ObjectExpireTime"] = static_cast<int64_t>(netNow());
    ShiftedClock clock(1);
    EXPECT_TRUE(ObjectHelper::instance().expired(object, 0));
    ADObject later = copyFrom("dc1.vexo.test");
    later["_ObjectExpireTime"] = static_cast<int64_t>(netNow() + 60);
    EXPECT_FALSE(ObjectHelper::instance().expired(later, 0));
}

TEST(FreshnessRules, NegativeExpireAge)
{
    ADObject object = copyFrom("dc1.vexo.test");
    EXPECT_TRUE(ObjectHelper::instance().expired(object, -1, 5, 0x10));
    ScopedKey expires("agentrix.cache.expires", "-1");
    EXPECT_EQ(ObjectHelper::instance().getExpirationTime(), -1);
    EXPECT_TRUE(ObjectHelper::instance().expired(object, 0));
}

TEST(FreshnessRules, NoServer)
{
    RecordCapture capture("base.objecthelper");
    ADObject object = copyFrom(nullptr);
    EXPECT_TRUE(ObjectHelper::instance().expired(object, 0x10));
    EXPECT_EQ(RecordCapture::count("object CN=copy,DC=vexo,DC=test has no _server attribute"), 1U);
    EXPECT_EQ(RecordCapture::count("checking expiration"), 0U);
    ADObject empty = copyFrom("");
    EXPECT_TRUE(ObjectHelper::instance().expired(empty, 0x10));

    ADObject fresh = copyFrom("dc1.vexo.test");
    EXPECT_FALSE(ObjectHelper::instance().expired(fresh, 0));
    EXPECT_EQ(RecordCapture::count("checking expiration for CN=copy,DC=vexo,DC=test"), 1U);
    EXPECT_EQ(RecordCapture::count("age 0, expire age 3600, cutoff time 0, refresh 5, negative=false, cacheOps 0"), 1U);
}

TEST(FreshnessRules, CategoryAges)
{
    // No index file outside a sandbox.
    NoCacheMode::set();
    struct Row {
        const char* what;
        const char* general;  // null: unset
        const char* user;
        int userAge;
        int plainAge;
    };
    const Row rows[] = {
        {"defaults", nullptr, nullptr, 3600, 3600},
        {"general key", "600", nullptr, 600, 600},
        {"user key", "600", "60", 60, 600},
        {"user key alone", nullptr, "60", 60, 3600},
        {"bad general value", "-5", nullptr, 3600, 3600},
        {"bad user value", "600", "-5", 600, 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<ScopedKey> general;
        std::unique_ptr<ScopedKey> user;
        if (row.general != nullptr)
            general = std::make_unique<ScopedKey>("agentrix.cache.expires", row.general);
        if (row.user != nullptr)
            user = std::make_unique<ScopedKey>("agentrix.cache.expires.user", row.user);
        EXPECT_EQ(UserObjectHelper::instance().getExpirationTime(), row.userAge);
        EXPECT_EQ(ObjectHelper::instance().getExpirationTime(), row.plainAge);
        // The global catalog's key alone counts.
        EXPECT_EQ(GCObjectHelper::instance().getExpirationTime(), 3600);
    }
    ScopedKey gc("agentrix.cache.expires.gc", "100");
    EXPECT_EQ(GCObjectHelper::instance().getExpirationTime(), 100);
    ScopedKey group("agentrix.cache.refresh.group", "9");
    ScopedKey search("agentrix.cache.refresh.search", "11");
    EXPECT_EQ(GroupObjectHelper::instance().getRefreshTime(), 9);
    EXPECT_EQ(MarkerObjectHelper::instance().getRefreshTime(), 11);
    EXPECT_EQ(UserObjectHelper::instance().getRefreshTime(), 5);
}

TEST(FreshnessRules, BadAgeIsLogged)
{
    RecordCapture capture("base.objecthelper");
    ScopedKey general("agentrix.cache.expires", "-5");
    EXPECT_EQ(ObjectHelper::instance().getExpirationTime(), 3600);
    EXPECT_GE(RecordCapture::matching("agentrix.cache.expires").size(), 1U);
}

TEST(FreshnessRules, GlobalCatalogWithoutAgentTakesThePlainRule)
{
    NoCacheMode::set();
    ADObject object = copyFrom("dc1.vexo.test");
    ShiftedClock clock(1000000);
    EXPECT_TRUE(GCObjectHelper::instance().expired(object, 0));
}

TEST(FreshnessRules, ExtensionChangedWhileGecosInheritable)
{
    ADObject a = copyFrom("dc1.vexo.test");
    ADObject b = copyFrom("dc1.vexo.test");
    const bool plain = a.extendedUsnChanged(b, false);
    EXPECT_EQ(ObjectHelper::extensionChanged(a, b, false), plain);
    ZoneHierarchy::instance().gecosInheritable = true;
    EXPECT_TRUE(ObjectHelper::extensionChanged(a, b, false));
    ZoneHierarchy::instance().gecosInheritable = false;
}

TEST(FreshnessRules, UsnChangedAndEmptyObjects)
{
    ADObject a = copyFrom("dc1.vexo.test");
    a["uSNChanged"] = "5";
    ADObject b = copyFrom("dc1.vexo.test");
    b["uSNChanged"] = "5";
    EXPECT_FALSE(ObjectHelper::usnChanged(a, b));
    b["uSNChanged"] = "6";
    EXPECT_TRUE(ObjectHelper::usnChanged(a, b));
    ADObject none(static_cast<ADObjectImpl*>(nullptr));
    EXPECT_TRUE(ObjectHelper::mustRefresh(none));
    EXPECT_FALSE(ObjectHelper::mustRefresh(a));
    EXPECT_FALSE(ObjectHelper::mustRefreshBasedOnTime(0));
    EXPECT_TRUE(ObjectHelper::attrSameOrMustRefresh(a, b, "description", true));
    EXPECT_FALSE(ObjectHelper::attrSameOrMustRefresh(a, b, "uSNChanged", true));
}

}  // namespace
}  // namespace vexo::test
