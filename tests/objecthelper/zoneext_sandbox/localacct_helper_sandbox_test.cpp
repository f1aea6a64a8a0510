// The local-account helpers and search markers over a real object cache:
// the expiry cut-off and its setting, markers rewritten in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "net/netclock.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "objecthelper/marker_object_helper.h"
#include "runtime/setting.h"
#include "tests/objecthelper/zoneext_sandbox/cache_world.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

TEST(LocalAccountHelperSandbox, ExpiredAroundTheCutoff)
{
    inSandbox([] {
        LocalGroupObjectHelper& groups = LocalGroupObjectHelper::instance();
        ADObject before;
        before["_UnixName"] = "vx-g";
        groups.makeLocalAccountObject(before);
        const int64_t now = static_cast<int64_t>(netNow());
        before.setAcquired(now - 10);
        ADObject after = before;
        EXPECT_FALSE(groups.expired(before, CacheOps(0)));

        RecordCapture capture("base.objecthelper.localacct", Logger::TRACE);
        SetAllLocalAcctExpired(static_cast<time_t>(now));
        EXPECT_EQ(localAcctExpiredCutoff(), static_cast<time_t>(now));
        EXPECT_EQ(capture.count("Setting local account cache expired "), 1U);
        EXPECT_EQ(loadSetting("local.account.expired"), "expired");

        EXPECT_TRUE(groups.expired(before, CacheOps(0)));
        EXPECT_EQ(capture.count("Must refresh local account object: CN=VORANTIS LOCAL ACCOUNT,CN=LocalGroup,"), 1U);
        ADObject fresh;
        fresh["_UnixName"] = "vx-g";
        groups.makeLocalAccountObject(fresh);
        fresh.setAcquired(now);
        EXPECT_FALSE(groups.expired(fresh, CacheOps(0))) << "acquired at the cut-off";
        EXPECT_FALSE(LocalUserObjectHelper::instance().expired(fresh, CacheOps(0)));
    });
}

TEST(LocalAccountHelperSandbox, MarkerRewrittenInPlace)
{
    inSandbox([] {
        CacheWorld world;
        const std::string category = "LocalGroup";
        EXPECT_TRUE(MarkerObjectHelper::instance().getMarkerGuid(category, false).isNull());
        RecordCapture capture("base.objecthelper.localacct");
        updateSearchMarker(LocalGroupObjectHelper::instance(), {}, DS_LOCAL_GROUP, true);
        const Guid guid = MarkerObjectHelper::instance().getMarkerGuid(category, false);
        ASSERT_FALSE(guid.isNull()) << "the first write creates the marker GUID";
        ADObject marker = fetchSearchMarker(DS_LOCAL_GROUP);
        ASSERT_FALSE(isEmptyObject(marker));
        EXPECT_TRUE(marker["_searchGuidList"].empty());
        EXPECT_EQ(entryValue(marker, "_LocalAcctIncompleteResultList"), "TRUE");
        EXPECT_EQ(capture.count("cache LocalGroup list"), 1U);
        EXPECT_EQ(capture.count("LocalGroup list is marked incomplete"), 1U);

        const int64_t first = marker.getAcquired();
        setNetClockOffset(30);
        ADObject group;
        group["_UnixName"] = "vx-g";
        LocalGroupObjectHelper::instance().makeLocalAccountObject(group);
        updateSearchMarker(LocalGroupObjectHelper::instance(), {group}, DS_LOCAL_GROUP, false);
        setNetClockOffset(0);
        EXPECT_EQ(MarkerObjectHelper::instance().getMarkerGuid(category, false), guid);
        ADObject second = fetchSearchMarker(DS_LOCAL_GROUP);
        EXPECT_GE(second.getAcquired(), first + 30);
        EXPECT_EQ(second["_searchGuidList"].m_values, ADValues{group.getGuid().toHex()});
        EXPECT_FALSE(second.attributeExists("_LocalAcctIncompleteResultList", true));

        const ADObject none(static_cast<ADObjectImpl*>(nullptr));
        EXPECT_THROW(updateSearchMarker(LocalGroupObjectHelper::instance(), {group, none}, DS_LOCAL_GROUP, false),
                     SystemException);
        EXPECT_EQ(fetchSearchMarker(DS_LOCAL_GROUP)["_searchGuidList"].m_values, ADValues{group.getGuid().toHex()})
            << "the marker keeps its content";
    });
}

}  // namespace
}  // namespace vexo::test
