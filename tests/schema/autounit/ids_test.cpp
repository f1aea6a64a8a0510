// Auto-zone ids: RID ids under the domain's prefix, configured prefixes,
// GUID ids, counted ids; which domain owns a prefix (and the ERROR when two
// derive the same), the domain list not ready yet, and ids that lead back
// to another account giving no identity at all.
#include <gtest/gtest.h>

#include <string>

#include "runtime/error_util.h"
#include "tests/schema/autounit/auto_world.h"

namespace vexo::test {
namespace {

class AutoIds : public ::testing::Test {
protected:
    AutoWorld world;
    AutoSchema schema;
};

TEST_F(AutoIds, RidIdIsTheDomainPrefixAboveTheRid)
{
    ADObject user = AutoWorld::user("jdoe", 1105);
    EXPECT_EQ(schema.genUid(user), (2U << 22) | 1105U);
    EXPECT_EQ(schema.genUid(user), 8389713U);
    EXPECT_EQ(AutoSchema::composeId(2, 4194304 + 5), (2U << 22) | 5U);
    EXPECT_EQ(AutoSchema::composeId(1024 + 3, 1), (3U << 22) | 1U);  // prefix bits beyond 32 are lost
}

TEST_F(AutoIds, DomainPrefixDerivedOrConfigured)
{
    struct Row {
        const char* sid;
        const char* configured;
        uint32_t prefix;
    };
    const Row rows[] = {
        {"S-1-5-21-1-2-3", "", 2},          {"S-1-5-21-1-515-3", "", 3},
        {"S-1-5-21-1-2-3", "7", 7},         {"S-1-5-21-1-2-3", "-1", 2},
        {"S-1-5-21-1-2-3", "4294967295", 2}, {"S-1-5-21-1-2-3", "0x10", 16},
        {"S-1-5-21-1-2-3", "2048", 2048},
    };
    for (const Row& row : rows) {
        ScopedKey key("auto.schema.domain.prefix.vexolab.test", row.configured);
        EXPECT_EQ(schema.getDomainPrefix(SID(row.sid), "VEXOLAB.TEST"), row.prefix)
            << row.sid << " configured " << row.configured;
    }
}

TEST_F(AutoIds, GuidIdIsTheFirstFourBytesWithBitThirtyOneClear)
{
    ScopedKey apple("auto.schema.apple_scheme", "true");
    ScopedKey rids("auto.schema.rids", "true");
    ADObject user = AutoWorld::user("jdoe");
    user.setGuid(Guid(GuidBytes{{0x01, 0x02, 0x03, 0x84, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}));
    EXPECT_EQ(AutoSchema::getIdScheme(), AutoSchema::IdScheme::Guid);
    EXPECT_EQ(schema.genUid(user), 67305985U);
    EXPECT_EQ(schema.genGid(user), 0x04030201U);
}

TEST_F(AutoIds, CountedIdsStartAgainWithEveryNewSchema)
{
    ScopedKey rids("auto.schema.rids", "false");
    ADObject user = AutoWorld::user("jdoe");
    ADObject group = AutoWorld::group("staff", 1200);
    EXPECT_EQ(schema.genUid(user), 10000U);
    EXPECT_EQ(schema.genUid(user), 10001U);
    EXPECT_EQ(schema.genGid(group), 10000U);
    AutoSchema again;
    EXPECT_EQ(again.genUid(user), 10000U);
    ScopedKey first("auto.schema.first.uid", "0x20");
    ScopedKey firstGid("auto.schema.first.gid", "500");
    AutoSchema configured;
    EXPECT_EQ(configured.genUid(user), 32U);
    EXPECT_EQ(configured.genGid(group), 500U);
}

TEST_F(AutoIds, APrefixTwoDomainsDeriveIsTheFirstOnesAndTheOtherGetsNoIdentity)
{
    world.agent.addDomain("OTHER.TEST", "S-1-5-21-9-514-9");
    EXPECT_EQ(schema.getDomainSid(2), SID(JOINED_SID));
    EXPECT_EQ(records("Domain: VEXOLAB.TEST (S-1-5-21-1-2-3) conflicts with Domain: OTHER.TEST (S-1-5-21-9-514-9) "
                      "Use the auto.schema.domain.prefix property in /etc/tolvenor/tolvenor.conf to avoid this "
                      "problem"),
              1U);
    EXPECT_EQ(records("Found matching domain OTHER.TEST (S-1-5-21-9-514-9)"), 1U);

    ADObject other = AutoWorld::user("ann", 1105, "S-1-5-21-9-514-9", "OU=x,DC=other,DC=test");
    schema.loadAttributes(other, other);
    EXPECT_FALSE(other.attributeExists("_Uid", false));
    EXPECT_FALSE(other.attributeExists("_UnixName", false));

    // A configured prefix gives the second domain its own range.
    ScopedKey prefix("auto.schema.domain.prefix.other.test", "9");
    ADObject again = AutoWorld::user("ann", 1105, "S-1-5-21-9-514-9", "OU=x,DC=other,DC=test");
    schema.loadAttributes(again, again);
    EXPECT_EQ(AutoWorld::values(again, "_Uid"), std::vector<std::string>{std::to_string((9U << 22) | 1105U)});
    EXPECT_EQ(schema.idToSid((9U << 22) | 1105U), SID("S-1-5-21-9-514-9-1105"));
}

TEST_F(AutoIds, ARidBeyondTwentyTwoBitsIsWarnedAndGetsNoIdentity)
{
    ADObject big = AutoWorld::user("big", 4194304 + 1105);
    EXPECT_EQ(schema.genRidID(big), 8389713U);
    EXPECT_EQ(records("User CN=big,OU=vexo,DC=vexolab,DC=test (S-1-5-21-1-2-3-4195409) cannot be uniquely mapped. "
                      "Autoschema can only support 4194303 unique users in a domain"),
              1U);
    ADObject user = AutoWorld::user("big", 4194304 + 1105);
    schema.loadAttributes(user, user);
    EXPECT_FALSE(user.attributeExists("_Uid", false));
    EXPECT_FALSE(user.attributeExists("_Gid", false));
    // The id's owner is the account with the low RID.
    EXPECT_EQ(schema.idToSid(8389713U), SID("S-1-5-21-1-2-3-1105"));
}

TEST_F(AutoIds, DomainListNotReady)
{
    world.agent.domainInfo->clear();
    // Healthy: the joined domain stands in, in the schema's own copy only.
    EXPECT_EQ(schema.getDomainSid(2), SID(JOINED_SID));
    EXPECT_EQ(records("Domain info map not ready.  Adding DC to temporary map"), 1U);
    EXPECT_TRUE(world.agent.domainInfo->empty());
    try {
        schema.getDomainSid(5);
        FAIL() << "no exception";
    } catch (const TryAgainException& e) {
        EXPECT_NE(std::string(e.what()).find("Domain trust map empty."), std::string::npos) << e.what();
    }
    world.binding.healthy = false;
    try {
        schema.getDomainSid(2);
        FAIL() << "no exception";
    } catch (const TryAgainException& e) {
        EXPECT_NE(std::string(e.what()).find("Domain trust map empty and domain disconnected"), std::string::npos)
            << e.what();
    }
    world.binding.healthy = true;
    world.agent.started = false;
    EXPECT_THROW(schema.getDomainSid(2), TryAgainException);
}

TEST_F(AutoIds, AnIdWhosePrefixNoDomainOwnsLeadsNowhere)
{
    EXPECT_TRUE(schema.idToSid(AutoSchema::composeId(77, 5)).isNull());
    EXPECT_EQ(records("No domain mapping for 77"), 1U);
    EXPECT_EQ(schema.idToSid(AutoSchema::composeId(2, 513)), SID("S-1-5-21-1-2-3-513"));
}

TEST_F(AutoIds, WithoutAnAgentNoDomainIsKnown)
{
    setHelperAgent(nullptr);
    EXPECT_TRUE(schema.getDomainSid(2).isNull());
    setHelperAgent(&world.agent);
}

}  // namespace
}  // namespace vexo::test
