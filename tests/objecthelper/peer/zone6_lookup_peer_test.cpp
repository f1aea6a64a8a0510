// The user and group lookups with the lab's standard zone vx-zone6
// (tests/lab/directory/96-vx-zone6.ldif) at zone level 1, through the real
// zone schema: vx-alice by her zone name and uid (alice6, 61001), vx-staff
// by its zone gid (staff6, 61100), and vx-staff's Unix members, of which
// only vx-u1 (u1six) has a profile in the zone. Each body runs in a child on
// a /var of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/userlookup.h"
#include "objecthelper/zonehier.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/peer/objecthelper_peer_support.h"
#include "tests/objecthelper/support/group_lab.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

// The group session with vx-zone6's schema instead of the RFC 2307 one.
struct Zone6Session {
    explicit Zone6Session(const Lab& lab, const std::string& zoneGuid) : session(lab)
    {
        std::shared_ptr<ExtSchema> schema = createSchema("Dynamic_Schema_2_0:6", "", 1);
        schema->setZoneGuid(zoneGuid, true);
        session.level.reset();
        session.level = std::make_unique<LevelOne>(schema);
        setBaseZone("vx-zone6");
        UserObjectHelper::resetAttrLists();
        GroupObjectHelper::resetAttrLists();
    }
    ~Zone6Session() { setBaseZone(""); }
    Zone6Session(const Zone6Session&) = delete;
    Zone6Session& operator=(const Zone6Session&) = delete;

    // The joined zone's name, as a loaded hierarchy knows it: extension
    // objects in its containers belong to a level.
    static void setBaseZone(const std::string& name)
    {
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        Lock lock(hierarchy.hierarchyMutex);
        hierarchy.baseZone = name.empty() ? ADObject(static_cast<ADObjectImpl*>(nullptr)) : ADObject("CN=" + name);
    }
    GroupSession session;
};

TEST(Zone6LookupPeer, UsersAndGroupsByTheirZoneNamesAndIds)
{
    const Lab lab = Lab::fromEnvironment();
    auto zone = stored(lab, "(&(objectClass=container)(cn=vx-zone6))");
    auto alice = stored(lab, "(sAMAccountName=vx-alice)");
    auto staff = stored(lab, "(sAMAccountName=vx-staff)");
    ASSERT_FALSE(zone["objectGUID"].empty());

    clientSandbox().run([&] {
        freshNetworkState();
        Zone6Session zone6(lab, zone["objectGUID"]);
        CacheOps ops = 0x7;
        ADObject byName = findUserByUnixName("alice6", ops, true);
        ASSERT_TRUE(hasObject(byName));
        EXPECT_EQ(guidText(byName), alice["objectGUID"]);
        EXPECT_EQ(entryValue(byName, "_Uid"), "61001");
        EXPECT_EQ(entryValue(byName, "_Gid"), "61000");
        EXPECT_EQ(entryValue(byName, "_HomeDirectory"), "/home/alice6");
        ops = 0x7;
        ADObject byUid = findUserByUID(61001, ops);
        ASSERT_TRUE(hasObject(byUid));
        EXPECT_EQ(guidText(byUid), alice["objectGUID"]);
        EXPECT_EQ(entryValue(byUid, "_UnixName"), "alice6");
        // Her RFC 2307 uid is not the zone's.
        ops = 0x7;
        ADObject rfc2307 = findUserByUID(10001, ops);
        EXPECT_TRUE(isNegativeEntry(rfc2307));

        ADObject byGid = GroupObjectHelper::findGroupByGID(61100, true, 0x3);
        ASSERT_TRUE(hasObject(byGid));
        EXPECT_EQ(guidText(byGid), staff["objectGUID"]);
        EXPECT_EQ(entryValue(byGid, "_UnixName"), "staff6");

        ADObject members = fetchGroupMembersDN(staff["distinguishedName"]);
        ASSERT_TRUE(members);
        ASSERT_TRUE(members.attributeExists("_Members", false));
        EXPECT_EQ(std::vector<std::string>(members["_Members"].m_values.begin(), members["_Members"].m_values.end()),
                  std::vector<std::string>{"u1six"});
    });
}

}  // namespace
}  // namespace vexo::test
