// The membership computation and the Unix group refresh writing the user's
// copy in a real cache file (private /var): with 0x02 the eight membership
// attributes replace the cached ones, without it the file is not touched;
// a ticket membership that ended while disconnected also leaves the file.
#include <gtest/gtest.h>

#include <string>

#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/usergroupsoh.h"
#include "tests/objecthelper/doubles/groups_agent.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

struct CachedUser {
    CachedUser()
    {
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/dc.cache", 2);
        agent.dcCache = &cache;
        agent.setDCBinding(&binding);
        agent.cacheBinding = &binding;
        agent.started = true;
        agent.bindings["VEXO.TEST"] = &binding;
        user = userWith({{"_dn", "CN=alice,CN=Users,DC=vexo,DC=test"},
                         {"sAMAccountName", "alice"},
                         {"_groupSidList", "S-1-5-21-1-2-3-700"},
                         {"tokenGroups", "S-1-5-21-1-2-3-700"},
                         {"_MSPAMTGTExpireTime", "1"},
                         {"_groupSidListPkinit", "S-1-5-21-1-2-3-701"}});
        user.setGuid(G1);
        cache.store(user);
    }
    ADObject cached() { return cache.fetch(G1); }

    DBStore store;
    VexoCache cache{&store};
    GroupsAgent agent;
    TokenBinding binding{&agent};
    ADObject user;
};

TEST(FetchGroupsSandbox, StoreWritesTheEightAttributesToTheCachedCopy)
{
    tolvenor().run([] {
        for (const bool store : {true, false}) {
            SCOPED_TRACE(store);
            CachedUser c;
            c.binding.values["tokenGroups"] = {"S-1-5-21-1-2-3-513"};
            ADObject user = c.user.clone();
            user.removeAttribute("_MSPAMTGTExpireTime");
            user.removeAttribute("tokenGroups");
            fetchGroups(user, store);
            EXPECT_EQ(valueOf(user, "_groupSidList"), "S-1-5-21-1-2-3-513");
            ADObject cached = c.cached();
            ASSERT_TRUE(cached);
            if (store) {
                EXPECT_EQ(valueOf(cached, "_groupSidList"), "S-1-5-21-1-2-3-513");
                EXPECT_TRUE(cached.attributeExists("_MembershipAcquired", true));
                EXPECT_EQ(valueOf(cached, "_updateMembershipNeeded"), "FALSE");
                for (const char* gone : {"tokenGroups", "tokenGroupsGlobalAndUniversal", "_MSPAMTGTExpireTime",
                                         "_groupSidListPkinitExpireTime", "_groupSidListPkinit"})
                    EXPECT_FALSE(cached.attributeExists(gone, false)) << gone;
            } else {
                EXPECT_EQ(valueOf(cached, "_groupSidList"), "S-1-5-21-1-2-3-700");
                EXPECT_TRUE(cached.attributeExists("tokenGroups", true));
                EXPECT_FALSE(cached.attributeExists("_MembershipAcquired", false));
            }
        }
    });
}

TEST(FetchGroupsSandbox, EndedTicketMembershipLeavesTheCachedCopyWhileDisconnected)
{
    tolvenor().run([] {
        CachedUser c;
        c.binding.healthy = false;
        ADObject user = c.user.clone();
        fetchGroups(user, true);
        ADObject cached = c.cached();
        ASSERT_TRUE(cached);
        EXPECT_FALSE(cached.attributeExists("_groupSidList", false));
        EXPECT_FALSE(cached.attributeExists("_MSPAMTGTExpireTime", false));
        EXPECT_FALSE(cached.attributeExists("_groupSidListPkinit", false));
        EXPECT_TRUE(cached.attributeExists("tokenGroups", true));
    });
}

TEST(ZoneGroupsSandbox, RefreshWritesTheUserToTheCache)
{
    tolvenor().run([] {
        // A host in no zone.
        Props().put("agentrix.default.schema", "NULL");
        CachedUser c;
        ADObject user = c.user.clone();
        user["_UnixName"] = "alice";
        refreshUnixGroups(user, ADObjectList(nullptr), true);
        ADObject cached = c.cached();
        ASSERT_TRUE(cached);
        EXPECT_TRUE(cached.attributeExists("_UnixMembershipAcquired", true));
        EXPECT_TRUE(cached.attributeExists("_unixGroups", false));
    });
}

}  // namespace
}  // namespace vexo::test
