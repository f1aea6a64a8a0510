// The computer object (by name, then by GUID), the zone that it names, the
// account and site upkeep on it, the whole-cache flush and the name members
// of the agent, over the scripted directory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adnames/ntlm_separators.h"
#include "agent/adagent.h"
#include "agent/flush_all_caches.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/extschema.h"
#include "objecthelper/sam_access.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

const char* const kComputerDN = "CN=client,CN=Computers,DC=vexo,DC=test";
const char* const kComputerGuid = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";
const char* const kZoneDN = "CN=z1,CN=Zones,DC=vexo,DC=test";
const char* const kZoneGuid = "2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a";
const char* const kByName = "(samAccountName=client$)";

class AgentComputer : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        property("kset.prew2k.host", "client");
        property("kset.zonename", "CN=old,CN=Zones,DC=vexo,DC=test");
        property("kset.schema", "Standard_Schema:7");
        property("kset.zone", kZoneGuid);
        ADAgent& made = agent();
        made.domain = "VEXO.TEST";
        made.zone = kZoneGuid;
        made.dcBinding = scripted("VEXO.TEST");
        made.gcBinding = scripted("$");
        made.started = true;
        knows("VEXO.TEST");
    }
    void TearDown() override
    {
        delRunQueue("bg-SECOND", nullptr);
        AgentFixture::TearDown();
    }
    void knows(const std::string& domain)
    {
        ADObject entry;
        entry["cn"] = domain;
        agent().domainInfo->push_back(entry);
    }
    // The computer object, found by its name, with these extra values.
    void putComputer(DirAttributes attributes)
    {
        attributes["sAMAccountName"] = {"client$"};
        attributes["uSNChanged"] = {"1"};
        directory->put(Guid(std::string(kComputerGuid)), kComputerDN, attributes);
        directory->listFor(kByName, {kComputerDN});
    }
    void putZone(const std::string& displayName)
    {
        directory->put(Guid(std::string(kZoneGuid)), kZoneDN,
                       {{"displayName", {displayName}}, {"_Schema", {"Standard_Schema"}}, {"uSNChanged", {"1"}}});
    }
};

TEST_F(AgentComputer, FoundByNameUntilItsGuidIsKnown)
{
    putComputer({});
    ADAgent& made = agent();
    ADObject computer = made.findComputer(nullptr, false);
    EXPECT_EQ(computer.getGuid().toHex(), kComputerGuid);
    std::vector<DirectoryCall> searches = directory->calls("search");
    ASSERT_EQ(searches.size(), 1U);
    EXPECT_EQ(searches[0].filter, kByName);
    EXPECT_EQ(searches[0].base, "dc=VEXO,dc=TEST");
    EXPECT_EQ(searches[0].scope, 2);

    made.searchAndStoreGUID();
    EXPECT_EQ(made.getComputerGuid().toHex(), kComputerGuid);
    directory->forgetCalls();
    dcCache().flush(true);
    computer = made.findComputer(nullptr, false);
    EXPECT_TRUE(directory->calls("search").empty()) << "by GUID now";
    const std::vector<DirectoryCall> fetches = directory->calls("fetch");
    ASSERT_EQ(fetches.size(), 1U);
    EXPECT_EQ(fetches[0].base, Guid(std::string(kComputerGuid)).toExtendedDN());
}

TEST_F(AgentComputer, NameThatIsNotUniqueFindsNone)
{
    putComputer({});
    directory->put(Guid(std::string("c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2")), "CN=client,CN=Other,DC=vexo,DC=test",
                   {{"sAMAccountName", {"client$"}}});
    directory->listFor(kByName, {kComputerDN, "CN=client,CN=Other,DC=vexo,DC=test"});
    RecordCapture capture("base.adagent");
    try {
        agent().findComputer(nullptr, true);
        ADD_FAILURE() << "one of two computers taken";
    } catch (const BaseException& error) {
        EXPECT_STREQ(error.what(), "Unable to fetch our computer object from AD: client$");
        EXPECT_EQ(error.rc(), 1027);
    }
    const std::vector<std::string> lines = capture.matching("Our computer's SAM name is not unique:");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("ERROR", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find("not unique: " + std::string(kComputerDN) + " CN=client,CN=Other,DC=vexo,DC=test"),
              std::string::npos)
        << lines[0];
}

TEST_F(AgentComputer, ZoneOfTheComputer)
{
    struct Case {
        const char* what;
        const char* storedSchema;  // kset.schema before
        const char* zoneGuid;      // the computer's "_ZoneGuid"
        bool zoneExists;
        const char* displayName;
        bool switched;             // INFO line, flush, settings
        const char* zoneAfter;
        const char* zonenameAfter;
        const char* logged;        // a further line expected, or null
    };
    const Case cases[] = {
        {"same zone and version", "Standard_Schema:7", "2a2a2a2a-2a2a-2a2a-2a2a-2a2a2a2a2a2a", true,
         "$VexoZoneVersion7", false, kZoneGuid, kZoneDN, nullptr},
        {"same zone, another version", "Standard_Schema:6", "2a2a2a2a-2a2a-2a2a-2a2a-2a2a2a2a2a2a", true,
         "$VexoZoneVersion7", true, kZoneGuid, kZoneDN,
         "Changing zone from \"2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a\"(schema=Standard_Schema:6) to "
         "\"2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a\"(schema=Standard_Schema:7)"},
        {"no zone object, same GUID", "Standard_Schema:7", "2a2a2a2a-2a2a-2a2a-2a2a-2a2a2a2a2a2a", false, "", false,
         kZoneGuid, "CN=old,CN=Zones,DC=vexo,DC=test", nullptr},
        {"short marker", "Standard_Schema:7", "2a2a2a2a-2a2a-2a2a-2a2a-2a2a2a2a2a2a", true, "$VexoZoneV", false,
         kZoneGuid, kZoneDN, "Unable to get our computer or zone GUID: zone marker too short: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        property("kset.schema", c.storedSchema);
        property("kset.zonename", "CN=old,CN=Zones,DC=vexo,DC=test");
        directory->erase(kZoneDN);
        if (c.zoneExists)
            putZone(c.displayName);
        putComputer({{"_ZoneGuid", {c.zoneGuid}}});
        dcCache().flush(true);
        TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
        ZoneHierarchy::instance().hierarchical = true;
        RecordCapture capture("base.adagent");
        agent().searchAndStoreGUID();
        EXPECT_EQ(agent().getZoneGuid(), c.zoneAfter);
        EXPECT_EQ(loadSetting("zonename"), c.zonenameAfter);
        EXPECT_EQ(capture.count("Changing zone from"), c.switched ? 1U : 0U);
        EXPECT_EQ(queue->size(), c.switched ? 1U : 0U) << "one flush posted";
        EXPECT_EQ(loadSetting("schema"), c.switched ? "Standard_Schema:7" : c.storedSchema);
        EXPECT_EQ(ZoneHierarchy::instance().hierarchical, !c.switched) << "the hierarchy cleared on a switch";
        if (c.logged != nullptr) {
            EXPECT_EQ(capture.count(c.logged), 1U);
        }
        EXPECT_EQ(capture.count("Unable to switch zone"), 0U) << "the GUID did not change";
        delRunQueue("bg-SECOND", nullptr);
    }
}

TEST_F(AgentComputer, AnotherZoneWithoutItsObjectWarns)
{
    putComputer({{"_ZoneGuid", {"3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b"}}});
    RecordCapture capture("base.adagent");
    agent().searchAndStoreGUID();
    EXPECT_EQ(capture.count("Unable to switch zone from \"2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a\" to "
                            "\"3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b\", continue to use old zone GUID."),
              1U);
    EXPECT_EQ(agent().getZoneGuid(), kZoneGuid);
    EXPECT_EQ(loadSetting("zone"), kZoneGuid);
    EXPECT_EQ(loadSetting("zonename"), "CN=old,CN=Zones,DC=vexo,DC=test");
}

TEST_F(AgentComputer, NoZoneGuidIsAnErrorOnlyInAZone)
{
    ScopedKey noZone("agentrix.default.schema", "NULL");
    ZoneHierarchy::instance().clear();
    putComputer({});
    RecordCapture capture("base.adagent");
    agent().searchAndStoreGUID();
    EXPECT_EQ(capture.count("Zone guid not set in Computer attribute!"), 0U) << "the null schema has no zone";
}

TEST_F(AgentComputer, AccountEnabledByItsControlBits)
{
    struct Case {
        const char* control;
        bool enabled;
    };
    for (const Case& c : {Case{"4096", true}, Case{"4098", false}}) {
        SCOPED_TRACE(c.control);
        putComputer({{"userAccountControl", {c.control}}});
        dcCache().flush(true);
        EXPECT_EQ(agent().isComputerAccountEnabled(agent().dcBinding), c.enabled);
    }
    directory->erase(kComputerDN);
    directory->listFor(kByName, {});
    dcCache().flush(true);
    EXPECT_FALSE(agent().isComputerAccountEnabled(nullptr)) << "no computer object";
}

TEST_F(AgentComputer, SiteNamesWrittenOnlyWhenTheyDiffer)
{
    putComputer({{"_PreferredSite", {"HQ-Site"}}, {"_SubnetSite", {"LAB"}}});
    ADAgent& made = agent();
    made.updateSiteInfo2ComputerObject("hq-site", "Lab");
    EXPECT_TRUE(directory->calls("update").empty()) << "outside daemon mode";
    made.daemonMode = true;
    made.updateSiteInfo2ComputerObject("hq-site", "Lab");
    EXPECT_TRUE(directory->calls("update").empty()) << "letter case only";
    RecordCapture capture("base.adagent");
    made.updateSiteInfo2ComputerObject("Branch", "Lab");
    EXPECT_EQ(directory->calls("update").size(), 1U);
    EXPECT_EQ(capture.count("Update site infomation(PreferredSite:Branch, SubnetSite:Lab) to computer object(dn=" +
                            std::string(kComputerDN) + ")"),
              1U);
    made.daemonMode = false;
}

TEST_F(AgentComputer, FindSiteMessageOnceAtInfo)
{
    RecordCapture capture("base.adagent");
    agent().findSite();
    agent().findSite();
    const std::vector<std::string> lines = capture.matching("Cannot find the VEXO.TEST site for this computer's "
                                                            "network.  Please add this network");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].rfind("INFO", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1].rfind("DEBUG", 0), 0U) << lines[1];
}

TEST_F(AgentComputer, FlushPostsOnlyOnAnExistingQueue)
{
    RecordCapture capture("base.adagent");
    ADAgent::ScheduleBGAllCacheFlush();
    EXPECT_EQ(capture.count("schedule background all caches flush"), 0U) << "no bg-SECOND";
    TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
    ADAgent::ScheduleBGAllCacheFlush();
    ADAgent::ScheduleBGAllCacheFlush();
    EXPECT_EQ(queue->size(), 1U) << "the second is the same task";
    EXPECT_EQ(capture.count("schedule background all caches flush"), 2U);
    FlushAllCaches task(100);
    EXPECT_EQ(task.getID(), "FlushAllCaches");
    EXPECT_TRUE(task.isDeDupable());
}

TEST_F(AgentComputer, FlushAllCachesEmptiesBoth)
{
    putComputer({});
    ADAgent& made = agent();
    (void)made.findComputer(nullptr, true);
    ASSERT_TRUE(dcCache().fetch(Guid(std::string(kComputerGuid))));
    TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
    RecordCapture agentLines("base.adagent");
    // The authorization store is asked to delete its file and load again
    // at once from the directory.
    struct RecordingStore : sam::StoreAccess {
        std::vector<std::string> calls;
        void deleteCache(bool reload, bool fromDirectory, bool background) override
        {
            calls.push_back(std::to_string(reload) + std::to_string(fromDirectory) + std::to_string(background));
        }
    } store;
    sam::installStoreAccess(&store);
    made.flushAllCaches();
    sam::installStoreAccess(nullptr);
    EXPECT_FALSE(dcCache().fetch(Guid(std::string(kComputerGuid)))) << "the cache was emptied";
    EXPECT_EQ(RecordCapture::count("force flush all caches"), 2U) << "start and end";
    EXPECT_EQ(RecordCapture::count("force flush all caches finished"), 1U);
    EXPECT_EQ(store.calls, std::vector<std::string>{"110"});
    EXPECT_EQ(queue->size(), 1U) << "the users' repopulation";
}

TEST_F(AgentComputer, NameMembers)
{
    ADAgent& made = agent();
    made.ntlmDomainMap->addMap("vexo.test", "VEXOLAB");
    std::string account;
    std::string domain;
    EXPECT_FALSE(made.crackName("jdoe", account, domain));
    EXPECT_EQ(account, "jdoe");
    EXPECT_EQ(domain, "VEXO.TEST") << "the joined domain";
    domain.clear();
    EXPECT_TRUE(made.crackName("jdoe@vexo.test", account, domain));
    EXPECT_EQ(account, "jdoe");
    EXPECT_EQ(domain, "vexo.test");

    EXPECT_EQ(made.resolveNtlmUserName("jdoe", "vexo.test"), "VEXOLAB" + getNtlmSeparator() + "jdoe");
    EXPECT_EQ(made.resolveNtlmUserName("jdoe@vexo.test", "vexo.test"), "jdoe@vexo.test");

    property("agentrix.excluded.domains", "blocked.test");
    ADObject object("CN=x,DC=blocked,DC=test");
    object["_dn"] = "CN=x,DC=blocked,DC=test";
    std::string reason;
    EXPECT_FALSE(made.isObjectBlocked(false, "x", object, reason));
    EXPECT_TRUE(made.isObjectBlocked(true, "x", object, reason));
    EXPECT_EQ(reason, "x from domain BLOCKED.TEST is blocked by tolvenor.conf dn=CN=x,DC=blocked,DC=test");
    property("agentrix.excluded.upn.suffixes", "vexo.test");
    try {
        made.resolveNtlmUserName("jdoe@vexo.test", "vexo.test");
        ADD_FAILURE() << "a blocked suffix resolved";
    } catch (const BaseException& error) {
        EXPECT_EQ(error.rc(), 1036);
    }
}

}  // namespace
}  // namespace vexo::test
