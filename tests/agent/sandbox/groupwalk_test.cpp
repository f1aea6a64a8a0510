// The group walk of a user over a scripted directory: the agent joined to
// VEXO.TEST (controller dc1.vexo.test, global catalog gc1.vexo.test), each
// search answered by its exact filter, every call recorded with its server;
// the global catalog's search markers in the real marker index (the
// program's own sandbox).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "runtime/properties.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/agent/support/mode_binding.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

const char* const kWalkGlobal = "2147483650";
const char* const kWalkLocal = "2147483652";
const char* const kWalkUniversal = "2147483656";
const char* const kWalkUserGuid = "0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e";

std::string walkSid(int rid) { return std::string(kJoinedSid) + "-" + std::to_string(rid); }

// The member filter of a scope mask, as a controller receives it.
std::string walkFilter(const std::string& member, int mask)
{
    std::vector<std::string> types;
    if ((mask & 0x4) != 0)
        types.push_back("(groupType=2147483652)");
    if ((mask & 0x2) != 0)
        types.push_back("(groupType=2147483650)");
    if ((mask & 0x8) != 0)
        types.push_back("(groupType=2147483656)");
    std::string part;
    for (const std::string& type : types)
        part += type;
    if (types.size() > 1)
        part = "(|" + part + ")";
    return "(&(objectCategory=group)(member=" + member + ")" + part + ")";
}

std::string walkGuidHex(int n)
{
    char hex[33];
    std::snprintf(hex, sizeof hex, "6a6a6a6a6a6a6a6a6a6a6a6a%08x", n);
    return hex;
}
std::string walkMember(int n) { return "<GUID=" + walkGuidHex(n) + ">"; }

class GroupWalk : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        addJoinedAndTrust();
        property("agentrix.fetch.object.count", "");
    }
    // Group n of the joined domain, RID 2000 + n.
    std::string group(int n, const char* type)
    {
        const std::string dn = "CN=g" + std::to_string(n) + ",CN=Users,DC=vexo,DC=test";
        directory->put(Guid(walkGuidHex(n)), dn,
                       {{"uSNChanged", {"1"}}, {"groupType", {type}}, {"_SID", {walkSid(2000 + n)}},
                        {"objectCategory", {"CN=Group,CN=Schema,CN=Configuration,DC=vexo,DC=test"}}});
        return dn;
    }
    ADObject user()
    {
        ADObject ann;
        ann["_dn"] = "CN=ann,CN=Users,DC=vexo,DC=test";
        ann["sAMAccountName"] = "ann";
        ann["primaryGroupID"] = "513";
        ann.setGuid(Guid(std::string(kWalkUserGuid)));
        ann.setSID(walkSid(1105));
        return ann;
    }
    // The searches made: "operation server filter".
    std::vector<std::string> searches()
    {
        std::vector<std::string> out;
        for (const DirectoryCall& call : directory->calls()) {
            if (call.operation == "search" || call.operation == "pagedSearch")
                out.push_back(call.operation + " " + call.server + " " + call.filter);
        }
        return out;
    }
    bool searched(const std::string& text)
    {
        const std::vector<std::string> made = searches();
        return std::find(made.begin(), made.end(), text) != made.end();
    }
    static std::vector<std::string> list(ADObject& object, const char* name)
    {
        if (!object.attributeExists(name, false))
            return {};
        return {object[name].m_values.begin(), object[name].m_values.end()};
    }
};

TEST_F(GroupWalk, LocalGlobalUniversalAcrossTheControllerAndTheCatalog)
{
    const std::string self = "<GUID=" + std::string(kWalkUserGuid) + ">";
    directory->answerEmpty(SID(walkSid(513)).toDN());
    directory->listFor(walkFilter(self, 6), {group(1, kWalkLocal), group(2, kWalkGlobal)});
    directory->listFor(walkFilter(walkMember(2), 8), {group(3, kWalkUniversal)});
    ADObject ann = user();
    agent().findAllGroups(ann);
    EXPECT_EQ(list(ann, "_groupSidList"), (std::vector<std::string>{walkSid(513), walkSid(2001), walkSid(2002), walkSid(2003)}));
    EXPECT_TRUE(searched("search dc1.vexo.test " + walkFilter(self, 6)));
    EXPECT_TRUE(searched("pagedSearch gc1.vexo.test " + walkFilter(self, 8)));
    EXPECT_TRUE(searched("pagedSearch gc1.vexo.test " + walkFilter(walkMember(2), 8)));
    EXPECT_TRUE(searched("search dc1.vexo.test " + walkFilter(walkMember(3), 6)));
    // The filter texts as they go out.
    EXPECT_EQ(walkFilter(self, 6), "(&(objectCategory=group)(member=" + self +
                                   ")(|(groupType=2147483652)(groupType=2147483650)))");
    EXPECT_EQ(walkFilter(self, 4), "(&(objectCategory=group)(member=" + self + ")(groupType=2147483652))");
    EXPECT_EQ(walkFilter(self, 8), "(&(objectCategory=group)(member=" + self + ")(groupType=2147483656))");
}

TEST_F(GroupWalk, GroupsHoldingEachOtherAreExpandedOnce)
{
    const std::string self = "<GUID=" + std::string(kWalkUserGuid) + ">";
    directory->answerEmpty(SID(walkSid(513)).toDN());
    directory->listFor(walkFilter(self, 6), {group(1, kWalkGlobal)});
    directory->listFor(walkFilter(walkMember(1), 6), {group(2, kWalkGlobal)});
    directory->listFor(walkFilter(walkMember(2), 6), {group(1, kWalkGlobal)});
    ADObject ann = user();
    agent().findAllGroups(ann);
    EXPECT_EQ(list(ann, "_groupSidList"), (std::vector<std::string>{walkSid(513), walkSid(2001), walkSid(2002)}));
}

TEST_F(GroupWalk, FortyNestedGroupsGiveThirtyTwoLevels)
{
    // Mixed mode: no catalog searches, so the cut branch logs once.
    agent().dcBinding->setBinding(
        std::make_unique<ModeBinding>(directory, "VEXO.TEST", false, kBindServer, false, true));
    const std::string self = "<GUID=" + std::string(kWalkUserGuid) + ">";
    directory->listFor(walkFilter(self, 6), {group(0, kWalkGlobal)});
    for (int n = 0; n < 39; ++n)
        directory->listFor(walkFilter(walkMember(n), 6), {group(n + 1, kWalkGlobal)});
    ADObject ann = user();
    RecordCapture capture("base.aduser");
    agent().loadParentGroups(agent().dcBinding, ann, self, 6, 0);
    const std::vector<std::string> sids = list(ann, "_groupSidList");
    ASSERT_EQ(sids.size(), 32u);
    EXPECT_EQ(sids.back(), walkSid(2031));
    EXPECT_EQ(RecordCapture::count("group parentage limit exceeded for CN=ann,CN=Users,DC=vexo,DC=test"), 1u);
    const std::vector<std::string> made = searches();
    EXPECT_TRUE(std::none_of(made.begin(), made.end(),
                             [](const std::string& call) { return call.find("gc1") != std::string::npos; }));
}

TEST_F(GroupWalk, PrimaryGroupCountsEvenWhenItsLookupFails)
{
    directory->answerEmpty(SID(walkSid(513)).toDN());
    ADObject ann = user();
    RecordCapture capture("base.aduser");
    agent().findAllGroups(ann);
    EXPECT_EQ(list(ann, "_groupSidList"), std::vector<std::string>{walkSid(513)});
    EXPECT_EQ(RecordCapture::count("group sid = " + walkSid(513)), 1u);
}

TEST_F(GroupWalk, SidMembersOfOtherOrUnknownDomains)
{
    scripted("TRUST.TEST", "dc1.trust.test");
    const SID foreign(std::string(kTrustSid) + "-1234");
    const Guid foreignGuid(walkGuidHex(77));
    directory->put(foreignGuid, foreign.toDN(), {{"uSNChanged", {"1"}}, {"_SID", {foreign.toString()}}});
    ADObject ann = user();
    agent().loadParentGroups(agent().dcBinding, ann, foreign.toDN(), 4, 0);
    EXPECT_TRUE(searched("search dc1.vexo.test " + walkFilter(foreignGuid.toExtendedDN(), 4)));
    EXPECT_FALSE(searched("search dc1.vexo.test " + walkFilter(foreign.toDN(), 4)));

    // A SID of the controller's own domain stays as it is.
    const SID own(walkSid(3000));
    agent().loadParentGroups(agent().dcBinding, ann, own.toDN(), 4, 0);
    EXPECT_TRUE(searched("search dc1.vexo.test " + walkFilter(own.toDN(), 4)));

    // A domain the agent does not know.
    const SID unknown("S-1-5-21-9-9-9-1");
    RecordCapture capture("base.aduser");
    agent().loadParentGroups(agent().dcBinding, ann, unknown.toDN(), 4, 0);
    EXPECT_EQ(list(ann, "_unknownSidListTemp"), std::vector<std::string>{unknown.toString()});
    EXPECT_EQ(RecordCapture::count("Can't find domain for " + unknown.toString()), 1u);
}

TEST_F(GroupWalk, NoSuchObjectWhileResolvingIsRecorded)
{
    scripted("TRUST.TEST", "dc1.trust.test");
    const SID gone(std::string(kTrustSid) + "-4321");
    ADObject ann = user();
    directory->fail("fetch", Failure::ldap(LDAP_NO_SUCH_OBJECT));
    directory->fail("search", Failure::ldap(LDAP_NO_SUCH_OBJECT));
    agent().loadParentGroups(agent().dcBinding, ann, gone.toDN(), 4, 0);
    EXPECT_EQ(list(ann, "_unknownSidListTemp"), std::vector<std::string>{gone.toString()});
}

// A failure while a "<SID=" member of another domain is resolved: the SID's
// domain is read, then its history at the controller and the catalog. A
// "not found" anywhere records the SID and the walk goes on; the directory
// unavailable at both the controller and the catalog is raised from the walk.
struct ResolveFailure {
    int code;
    int searchFailures;  // 1: the controller's history search, 2: the catalog's too
    int raised;  // the code the walk raises; 0: none
};

class GroupWalkResolveFailure : public GroupWalk, public ::testing::WithParamInterface<ResolveFailure> {};

TEST_P(GroupWalkResolveFailure, RecordedOrRaised)
{
    const ResolveFailure row = GetParam();
    scripted("TRUST.TEST", "dc1.trust.test");
    const SID gone(std::string(kTrustSid) + "-4321");
    ADObject ann = user();
    directory->fail("fetch", Failure::ldap(row.code));
    for (int n = 0; n < row.searchFailures; ++n)
        directory->fail("search", Failure::ldap(row.code));
    RecordCapture capture("base.aduser");
    int raised = 0;
    try {
        agent().loadParentGroups(agent().dcBinding, ann, gone.toDN(), 4, 0);
    } catch (const LDAPException& error) {
        raised = error.rc();
    }
    EXPECT_EQ(raised, row.raised);
    EXPECT_EQ(list(ann, "_unknownSidListTemp"),
              row.raised == 0 ? std::vector<std::string>{gone.toString()} : std::vector<std::string>{});
    EXPECT_TRUE(list(ann, "_groupSidList").empty());
    EXPECT_FALSE(searched("search dc1.vexo.test " + walkFilter(gone.toDN(), 4)));
    const std::string warn = "WARN  base.aduser Can't find group memberships for " + gone.toString();
    EXPECT_EQ(RecordCapture::count(warn + (row.raised != 0 ? ": search : scripted failure " : "")), 1u) << warn;
}

INSTANTIATE_TEST_SUITE_P(Codes, GroupWalkResolveFailure,
                         ::testing::Values(ResolveFailure{LDAP_NO_SUCH_OBJECT, 2, 0},
                                           ResolveFailure{LDAP_UNAVAILABLE, 2, LDAP_UNAVAILABLE},
                                           ResolveFailure{LDAP_UNAVAILABLE, 1, 0},
                                           ResolveFailure{LDAP_INSUFFICIENT_ACCESS, 2, 0}));

TEST_F(GroupWalk, TokenGroupsOfAForeignUserInBatches)
{
    ADObject ann = user();
    ann["_Foreign"] = "TRUE";
    const std::string parent = std::string(kTrustSid) + "-500";
    ann["_ParentLink"] = parent;
    ADAttribute tokens("tokenGroups");
    for (int n = 0; n < 12; ++n)
        tokens.add(std::string(kTrustSid) + "-" + std::to_string(3000 + n));
    agent().findAllGroupsForForeignUser(ann, &tokens);
    std::vector<std::string> batches;
    for (const std::string& call : searches()) {
        if (call.find("ForeignSecurityPrincipal") != std::string::npos)
            batches.push_back(call);
    }
    ASSERT_EQ(batches.size(), 3u);
    const std::string head = "search dc1.vexo.test (&(objectCategory=ForeignSecurityPrincipal)(|(cn=" + parent + ")";
    for (size_t b = 0; b < batches.size(); ++b) {
        std::string expected = head;
        for (int n = static_cast<int>(b) * 5; n < std::min(12, static_cast<int>(b) * 5 + 5); ++n)
            expected += "(cn=" + std::string(kTrustSid) + "-" + std::to_string(3000 + n) + ")";
        EXPECT_EQ(batches[b], expected + "))");
    }
}

TEST_F(GroupWalk, ACraftedParentLinkIsNoSid)
{
    ADObject ann = user();
    ann["_Foreign"] = "TRUE";
    ann["_ParentLink"] = "x)(cn=*";
    RecordCapture capture("base.aduser");
    agent().findAllGroups(ann);
    EXPECT_TRUE(searches().empty());
    EXPECT_EQ(RecordCapture::count("user CN=ann,CN=Users,DC=vexo,DC=test is foreign with no parentLink"), 1u);

    ADAttribute tokens("tokenGroups");
    tokens.add(std::string(kTrustSid) + "-3000");
    agent().findAllGroupsForForeignUser(ann, &tokens);
    const std::vector<std::string> made = searches();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], "search dc1.vexo.test (&(objectCategory=ForeignSecurityPrincipal)(|(cn=" +
                           std::string(kTrustSid) + "-3000)))");
}

TEST_F(GroupWalk, MixedModeSearchesNoCatalog)
{
    agent().dcBinding->setBinding(
        std::make_unique<ModeBinding>(directory, "VEXO.TEST", false, kBindServer, false, true));
    directory->answerEmpty(SID(walkSid(513)).toDN());
    ADObject ann = user();
    agent().findAllGroups(ann);
    int memberSearches = 0;
    for (const std::string& call : searches()) {
        if (call.find("(member=") == std::string::npos)
            continue;
        ++memberSearches;
        EXPECT_EQ(call.find("gc1"), std::string::npos) << call;
    }
    EXPECT_GT(memberSearches, 0);
}

}  // namespace
}  // namespace vexo::test
