// Who an auto zone admits by its lists: every form a list entry may take
// (NTLM, UPN, alternate UPN, SAM in any domain, canonical names resolved
// or not, SID and GUID references, a DN), the walk over the allow rules
// and the match filter. (Markers and group membership need the cache: see
// the sandbox tests.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/schema/autounit/auto_world.h"

namespace vexo::test {
namespace {

// A caching binding that answers the canonical-name search with one object
// and reads any DN.
class CanonicalBinding : public ScriptedCacheBinding {
public:
    using ScriptedCacheBinding::ScriptedCacheBinding;
    ADObject fetch(const std::string& dn, AttrList, const std::string&, bool) override { return ADObject(dn); }
    ADObjectList search(const std::string& filter, const std::string&, AttrList, int, int, bool, bool) override
    {
        searches.push_back(filter);
        ADObjectList list;
        for (ADObject& object : answers)
            list->push_back(object);
        return list;
    }
    std::vector<ADObject> answers;
    std::vector<std::string> searches;
};

std::shared_ptr<const ValueList> names(std::initializer_list<std::string> entries)
{
    return std::make_shared<const ValueList>(entries);
}

class AutoScope : public ::testing::Test {
protected:
    AutoScope()
    {
        alice["_Upn"] = "Alice.Smith@vexolab.test";
        alice.setGuid(Guid(GuidBytes{{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0,
                                      0xe0, 0xf0, 0x01}}));
        world.agent.ntlmNames["OTHER.TEST"] = "OTHER";
        world.agent.altSuffixes.insert("alt.example");
        world.agent.bindings["vexolab.test"] = &canonical;
        world.agent.bindings["VEXOLAB.TEST"] = &canonical;
    }
    bool listed(ADObject& object, const std::string& entry) { return schema.isObjectInList(object, names({entry})); }

    AutoWorld world;
    AutoSchema schema;
    CanonicalBinding canonical{&world.agent, JOINED};
    ADObject alice = AutoWorld::user("vx-alice", 1105);
};

TEST_F(AutoScope, NameForms)
{
    const std::string guidHex = Guid(alice.getGuid().bytes()).toHex();
    struct Row {
        std::string entry;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"VEXOLAB\\VX-Alice", true},
        {"vexolab+vx-alice", true},
        {"OTHER\\vx-alice", false},
        {"alice.smith@VEXOLAB.TEST", true},    // against _Upn
        {"vx-alice@vexolab.test", true},       // the account name at the object's domain
        {"vx-alice@other.test", false},
        {"alice.smith@alt.example", false},    // an alternate suffix: only the object's own UPN
        {"vx-alice", true},                    // a bare name matches in any domain
        {"VX-ALICE", true},
        {"vx-bob", false},
        {"<SID=S-1-5-21-1-2-3-1105>", true},
        {"<SID=S-1-5-21-1-2-3-1106>", false},
        {"<GUID=" + guidHex + ">", true},
        {"CN=vx-alice,OU=vexo,DC=vexolab,DC=test", true},
        {"cn=VX-ALICE,ou=vexo,dc=vexolab,dc=test", true},
        {"CN=vx-bob,OU=vexo,DC=vexolab,DC=test", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(listed(alice, row.entry), row.matches) << row.entry;
    EXPECT_GE(records("isObjectInList (UPN): domain=VEXOLAB.TEST, name=alice.smith@VEXOLAB.TEST, "
                      "objname=Alice.Smith@vexolab.test"),
              1U);
    EXPECT_GE(records("isObjectInList(SAM): domain=VEXOLAB.TEST, name=vx-alice, objname=vx-alice"), 1U);
    EXPECT_GE(records("isObjectInList: CN=vx-alice,OU=vexo,DC=vexolab,DC=test returns false"), 1U);

    ADObject elsewhere = AutoWorld::user("vx-alice", 1105, "S-1-5-21-9-9-9", "OU=x,DC=other,DC=test");
    EXPECT_TRUE(listed(elsewhere, "vx-alice"));
    EXPECT_FALSE(listed(elsewhere, "VEXOLAB\\vx-alice"));
    EXPECT_TRUE(listed(elsewhere, "OTHER\\vx-alice"));

    // An alternate suffix matches the object whose own principal name it is.
    ADObject altUser = AutoWorld::user("carol", 1107);
    altUser["_Upn"] = "carol@alt.example";
    EXPECT_TRUE(listed(altUser, "carol@ALT.example"));
    EXPECT_FALSE(listed(alice, "carol@alt.example"));
}

TEST_F(AutoScope, CanonicalNames)
{
    canonical.answers.push_back(alice);
    EXPECT_TRUE(listed(alice, "vexolab.test/vexo/vx-alice"));
    ASSERT_FALSE(canonical.searches.empty());
    EXPECT_EQ(canonical.searches.back(), "(&(objectCategory=Person)(name=vx-alice))");
    ADObject bob = AutoWorld::user("vx-bob", 1106);
    EXPECT_FALSE(listed(bob, "vexolab.test/vexo/vx-alice"));

    canonical.answers.clear();
    EXPECT_FALSE(listed(alice, "vexolab.test/vexo/nobody"));
    EXPECT_EQ(records("Failed to convert canonical name 'vexolab.test/vexo/nobody' to DN. Please make sure the "
                      "canonical name is valid."),
              1U);
}

TEST_F(AutoScope, BlockedNtlmDomainsAreSkipped)
{
    // The parse reports a block when the agent refuses the domain.
    struct BlockingAgent : AutoAgent {
        bool splitNtlmName(const std::string& name, std::string& account, std::string& ntlmDomain,
                           std::string& adDomain, bool checkBlocked) override
        {
            if (name.rfind("OTHER", 0) == 0)
                throw BaseException(__FILE__, __LINE__, "Domain is blocked: OTHER", 1036);
            return AutoAgent::splitNtlmName(name, account, ntlmDomain, adDomain, checkBlocked);
        }
    } blocking;
    EXPECT_FALSE(listed(alice, "OTHER\\vx-alice"));
    EXPECT_EQ(records("Name 'OTHER\\vx-alice' is from NTLM domain being blocked, skipping."), 1U);
    EXPECT_TRUE(schema.isObjectInList(alice, names({"OTHER\\vx-alice", "vx-alice"})));
    setHelperAgent(&world.agent);
}

TEST_F(AutoScope, AllowRules)
{
    ADObject bob = AutoWorld::user("vx-bob", 1106);
    ADObject staff = AutoWorld::group("vx-staff", 1200);
    ADObject dist = AutoWorld::group("vx-dist", 1201);
    ADObject computer = AutoWorld::object("Computer", "host1$", "S-1-5-21-1-2-3-2000");
    CacheOps ops = 1;
    std::vector<std::string> admitted;

    // Nothing configured: everyone.
    EXPECT_TRUE(schema.isObjectAllowed(alice, ops, admitted));
    EXPECT_TRUE(schema.isObjectAllowed(staff, ops, admitted));
    EXPECT_TRUE(admitted.empty());
    EXPECT_TRUE(schema.isMatchFilter(alice, MatchAllowGroups));

    {
        ScopedKey groups("auto.schema.groups", "vx-staff");
        EXPECT_TRUE(schema.isObjectAllowed(bob, ops, admitted));
        EXPECT_TRUE(schema.isObjectAllowed(staff, ops, admitted));
        EXPECT_FALSE(schema.isObjectAllowed(dist, ops, admitted));
        EXPECT_EQ(admitted, std::vector<std::string>{"S-1-5-21-1-2-3-1200"});
        EXPECT_FALSE(schema.isMatchFilter(staff, MatchAllowGroups));
        EXPECT_TRUE(schema.isMatchFilter(staff, static_cast<MatchFilter>(0)));
    }
    admitted.clear();
    {
        ScopedKey users("auto.schema.allow.users", "vx-alice, vexolab\\vx-carol");
        EXPECT_TRUE(schema.isObjectAllowed(alice, ops, admitted));
        EXPECT_FALSE(schema.isObjectAllowed(bob, ops, admitted));
        EXPECT_TRUE(schema.isObjectAllowed(dist, ops, admitted));
        EXPECT_TRUE(schema.isObjectAllowed(computer, ops, admitted));
        EXPECT_EQ(admitted, std::vector<std::string>{"S-1-5-21-1-2-3-1105"});
        EXPECT_TRUE(schema.isObjectAllowed(alice, ops));
    }
    {
        ScopedKey membership("agentrix.get.group.membership", "false");
        EXPECT_FALSE(schema.isObjectAllowed(staff, ops, admitted));
        EXPECT_TRUE(schema.isObjectAllowed(bob, ops, admitted));
        EXPECT_EQ(records("Disallow group object: CN=vx-staff,OU=vexo,DC=vexolab,DC=test"), 0U);  // TRACE
    }
    {
        ScopedKey allowGroups("auto.schema.allow.groups", "vx-staff");
        ADObject staffListed = AutoWorld::group("vx-staff", 1200);
        EXPECT_TRUE(schema.isMatchFilter(staffListed, MatchAllowGroups));
        EXPECT_FALSE(schema.isMatchFilter(dist, MatchAllowGroups));
    }
}

}  // namespace
}  // namespace vexo::test
