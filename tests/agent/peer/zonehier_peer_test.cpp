// The zone hierarchy of a command-line agent against the lab's dc1: the
// chain vx-zhbase -> vx-zhparent -> vx-zhgrand with the host's computer
// zone (99-vx-zhier.ldif), its saved form compared with the objectGUIDs
// ldapsearch shows, a parent put into the chain seen as a change by the
// next process (the chain is put back afterwards), the inherited MFA cloud
// URL, a home directory made of profile variables, and the MFA user lists
// of a classic zone (vexozone).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "binding/adhealingbind.h"
#include "binding/adbinding.h"
#include "objecthelper/legacyzonemfa.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "tests/runtime/record_capture.h"
#include "tests/agent/peer/zone_peer_support.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

// vx-zhparent's link to its parent: "parentLink:<GUID text>@domain".
std::string parentLinkTo(const Lab& lab, const std::string& cache, const std::string& name)
{
    const std::string bytes = ldapValue(lab, cache, zoneDN(lab, name), "objectGUID");
    GuidBytes guid{};
    std::copy(bytes.begin(), bytes.end(), guid.b);
    return "parentLink:" + guidToString(guid) + "@" + lab.domain();
}

void replaceParentLink(const Lab& lab, const std::string& cache, const std::string& from, const std::string& to)
{
    ldapModify(lab, cache,
               "dn: " + zoneDN(lab, "vx-zhparent") + "\nchangetype: modify\ndelete: description\ndescription: " +
                   parentLinkTo(lab, cache, from) + "\n-\nadd: description\ndescription: " +
                   parentLinkTo(lab, cache, to) + "\n-\n");
}

TEST(ZoneHierarchyPeer, LoadsTheChainAndSeesItChange)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("zonehier-peer");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    const std::string computerZone = "CN=" + std::string(HOST) + ":zone,CN=Computers," + zoneDN(lab, "vx-zhbase");
    const std::string expected = guidHex(lab, admin, zoneDN(lab, "vx-zhgrand")) + ":" +
                                 guidHex(lab, admin, zoneDN(lab, "vx-zhparent")) + ":" +
                                 guidHex(lab, admin, zoneDN(lab, "vx-zhbase")) + ":" +
                                 guidHex(lab, admin, computerZone);
    const std::string base = guidHex(lab, admin, zoneDN(lab, "vx-zhbase"));
    const std::string savedFile = dir.path() + "/zonehier";

    runInChild([&] {
        std::unique_ptr<ADAgent> agent = cliAgent(lab, admin, base, "Dynamic_Schema_2_0:7");
        ASSERT_NE(agent, nullptr);
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        ASSERT_TRUE(hierarchy.loaded);
        EXPECT_TRUE(hierarchy.hierarchical);
        EXPECT_EQ(hierarchy.getZoneLevel(), 3) << "computer zone, base, parent, grandparent";
        EXPECT_EQ(loadSetting("zonehier"), expected);
        EXPECT_EQ(hierarchy.getZoneCloudURL(), "https://mfa.vexolab.test");
        EXPECT_EQ(hierarchy.getParentZoneDN(), zoneDN(lab, "vx-zhparent"));
        EXPECT_EQ(hierarchy.levelSchema(2)->hasZoneFlag(DS_GROUP), true) << "the base blocks its parents' groups";
        EXPECT_EQ(hierarchy.levelSchema(1)->hasZoneFlag(DS_GROUP), false);
        EXPECT_EQ(getTimeQueue("bg-SECOND", false, 0)->size(), 0U) << "a first load never flushes";
        std::ofstream(savedFile) << loadSetting("zonehier");

        // u1zh's home directory: "%{home}/%{user}" with home from vx-zhparent.
        CacheOps ops = 7;
        ADObject user = labUser(*agent, lab, "vx-u1");
        ASSERT_TRUE(user);
        std::shared_ptr<ExtSchema> schema = hierarchy.levelSchema(1);
        ADObject extension = schema->fetchExtension(user, *agent->agentDCBinding(), ops);
        ASSERT_TRUE(extension) << "u1zh in vx-zhbase";
        EXPECT_EQ(hierarchy.getZoneDepth(extension), 1);
        schema->applyExtension(extension, user);
        EXPECT_EQ(entryValue(user, "_HomeDirectory"), "%{home}/%{user}");
        hierarchy.expandUserProfile(user, ops);
        EXPECT_EQ(entryValue(user, "_HomeDirectory"), "/export/home/u1zh");
        agent.reset();
    });

    // vx-zhmid goes between vx-zhparent and vx-zhgrand, whatever the child
    // does.
    replaceParentLink(lab, admin, "vx-zhgrand", "vx-zhmid");
    struct ChainRestore {
        std::function<void()> restore;
        ~ChainRestore() { restore(); }
    } restore{[&] { replaceParentLink(lab, admin, "vx-zhmid", "vx-zhgrand"); }};
    runInChild([&] {
        std::ifstream in(savedFile);
        std::string saved;
        std::getline(in, saved);
        ASSERT_EQ(saved, expected);
        Props().put("kset.zonehier", saved);
        RecordCapture capture("base.zonehier");
        std::unique_ptr<ADAgent> agent = cliAgent(lab, admin, base, "Dynamic_Schema_2_0:7");
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(ZoneHierarchy::instance().getZoneLevel(), 4);
        EXPECT_EQ(capture.count("INFO  base.zonehier zone hierarchy changes detected"), 1U);
        EXPECT_EQ(getTimeQueue("bg-SECOND", false, 0)->size(), 1U) << "one flush queued";
        agent.reset();
    });
    restore.restore();
    restore.restore = [] {};
    const ToolResult after = runTool({"sh", "-c",
                                      "KRB5CCNAME=" + admin + " ldapsearch -Q -Y GSSAPI -N -LLL -o ldif-wrap=no -H ldap://" +
                                          lab.dcName() + " -s base -b '" + zoneDN(lab, "vx-zhparent") + "' description"},
                                     "", false);
    EXPECT_NE(after.output.find("description: " + parentLinkTo(lab, admin, "vx-zhgrand")), std::string::npos)
        << "the chain is as before";
    EXPECT_EQ(after.output.find(parentLinkTo(lab, admin, "vx-zhmid")), std::string::npos);
}

// The required and rescue users of a classic zone, the names read by the
// agent's own name parser.
TEST(ZoneHierarchyPeer, MfaUserListsOfAClassicZone)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("zonehier-mfa");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    const std::string classic = guidHex(lab, admin, zoneDN(lab, "vexozone"));
    struct Row {
        const char* required;
        const char* rescue;
        bool u1Required;
        bool u3Required;
        bool u1Rescue;
    };
    const Row rows[] = {
        {"VX-U1", "", true, false, false},
        {"vx-u3@vexolab.test", "vx-u1", false, true, true},
        {"*", "OTHER\\vx-u1", true, true, false},
    };
    runInChild([&] {
        std::unique_ptr<ADAgent> agent = cliAgent(lab, admin, classic, "Dynamic_Schema_2_0:2");
        ASSERT_NE(agent, nullptr);
        ASSERT_TRUE(ZoneHierarchy::instance().loaded);
        ASSERT_FALSE(ZoneHierarchy::instance().hierarchical) << "vexozone is a classic zone";
        EXPECT_FALSE(ZoneHierarchy::instance().isMfaEnabled());
        EXPECT_EQ(ZoneHierarchy::instance().getDomainIds(lab.domain()), "");
        ADObject u1 = labUser(*agent, lab, "vx-u1");
        ADObject u3 = labUser(*agent, lab, "vx-u3");
        ASSERT_TRUE(u1);
        ASSERT_TRUE(u3);
        for (const Row& row : rows) {
            Props().put("agentrix.legacyzone.mfa.required.users", row.required);
            Props().put("agentrix.legacyzone.mfa.rescue.users", row.rescue);
            CacheOps ops = 7;
            EXPECT_EQ(IsMfaRequiredUser(u1, ops), row.u1Required) << row.required;
            EXPECT_EQ(IsMfaRequiredUser(u3, ops), row.u3Required) << row.required;
            EXPECT_EQ(IsMfaRescueUser(u1), row.u1Rescue) << row.rescue;
        }
        agent.reset();
    });
}

}  // namespace
}  // namespace vexo::test
