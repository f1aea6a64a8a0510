// Zone profiles of a command-line agent against the lab's dc1, on the chain
// vx-zhbase -> vx-zhparent -> vx-zhgrand (99-vx-zhier-*.ldif): users
// merged nearest zone first with the extension objects ldapsearch shows, a
// uid taken from a farther zone refused, the local-account lists rebuilt
// only when a zone's container says so (the container is put back
// afterwards), and the MFA bits of a classic zone (vexozone).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "tests/agent/peer/zone_peer_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// The data set's "lastupdatetime" of the local-account containers.
const char* const DATA_SET_UPDATE = "133485408000000000";

std::string userProfileDN(const Lab& lab, const std::string& zone, const std::string& name)
{
    return "CN=" + name + ",CN=Users," + zoneDN(lab, zone);
}

std::string localUsersDN(const Lab& lab, const std::string& zone) { return "CN=LocalUsers," + zoneDN(lab, zone); }

void setLastUpdate(const Lab& lab, const std::string& cache, const std::string& container, const std::string& value)
{
    ldapModify(lab, cache,
               "dn: " + container + "\nchangetype: modify\nreplace: description\ndescription: lastupdatetime:" + value +
                   "\n-\n");
}

ADValues sortedHex(std::vector<std::string> hex)
{
    std::sort(hex.begin(), hex.end());
    return ADValues(hex.begin(), hex.end());
}

TEST(ZoneExtensionPeer, NearestZoneWinsAndFartherUidsClash)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("zoneext-peer");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    const std::string base = guidHex(lab, admin, zoneDN(lab, "vx-zhbase"));
    const ADValues u1Extensions = sortedHex({guidHex(lab, admin, userProfileDN(lab, "vx-zhbase", "u1zh")),
                                             guidHex(lab, admin, userProfileDN(lab, "vx-zhgrand", "u1zhg"))});
    const ADValues u3Extensions = sortedHex({guidHex(lab, admin, userProfileDN(lab, "vx-zhbase", "u3zh")),
                                             guidHex(lab, admin, userProfileDN(lab, "vx-zhgrand", "u3zhg"))});
    const std::string u1Profile = userProfileDN(lab, "vx-zhbase", "u1zh");

    runInChild([&] {
        std::unique_ptr<ADAgent> agent = cliAgent(lab, admin, base, "Dynamic_Schema_2_0:7");
        ASSERT_NE(agent, nullptr);
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        ASSERT_TRUE(hierarchy.hierarchical);
        RecordCapture capture("base.zonehier");
        const auto extended = [&](const std::string& name) {
            ADObject user = labUser(*agent, lab, name);
            EXPECT_TRUE(user) << name;
            user.removeAttribute("_UnixName");
            user["_ExtensionsFilter"] = 1;
            CacheOps ops = 7;
            ADObject merged = hierarchy.fetchAndExtend(user, *agent->agentDCBinding(), ops);
            if (!isEmptyObject(merged))
                hierarchy.expandUserProfile(merged, ops);
            return merged;
        };

        // vx-u1: everything in vx-zhbase; vx-zhgrand's shell and home are
        // not taken, its extension is merged all the same.
        ADObject u1 = extended("vx-u1");
        ASSERT_FALSE(isEmptyObject(u1));
        EXPECT_EQ(entryValue(u1, "_UnixName"), "u1zh");
        EXPECT_EQ(entryValue(u1, "_Uid"), "62001");
        EXPECT_EQ(entryValue(u1, "_depth"), "1");
        EXPECT_EQ(entryValue(u1, "_LoginShell"), "/bin/sh");
        EXPECT_EQ(entryValue(u1, "_HomeDirectory"), "/export/home/u1zh");
        EXPECT_EQ(u1["_ObjectExtended"].m_values, u1Extensions);

        // vx-u3: uid and name from vx-zhbase, shell and home from
        // vx-zhgrand, the home's variables from vx-zhparent.
        ADObject u3 = extended("vx-u3");
        ASSERT_FALSE(isEmptyObject(u3));
        EXPECT_EQ(entryValue(u3, "_UnixName"), "u3zh");
        EXPECT_EQ(entryValue(u3, "_Uid"), "62003");
        EXPECT_EQ(entryValue(u3, "_depth"), "1");
        EXPECT_EQ(entryValue(u3, "_LoginShell"), "/bin/zsh");
        EXPECT_EQ(entryValue(u3, "_HomeDirectory"), "/export/home/u3zh");
        EXPECT_EQ(u3["_ObjectExtended"].m_values, u3Extensions);

        // vx-u2: its name from vx-zhbase, its uid from vx-zhparent; u1zh
        // holds that uid in vx-zhbase.
        EXPECT_TRUE(isEmptyObject(extended("vx-u2")));
        const std::vector<std::string> rejected =
            RecordCapture::matching("Rejecting u2zh there is a uid conflict, with the extension object ");
        ASSERT_EQ(rejected.size(), 1U);
        EXPECT_NE(toLower(rejected.front()).find(toLower(u1Profile) + ", depth 1"), std::string::npos)
            << rejected.front();
        agent.reset();
    });
}

TEST(ZoneExtensionPeer, LocalAccountListsFollowTheirContainers)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("zoneext-local");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    const std::string base = guidHex(lab, admin, zoneDN(lab, "vx-zhbase"));
    const std::string container = localUsersDN(lab, "vx-zhbase");
    struct Restore {
        std::function<void()> restore;
        ~Restore() { restore(); }
    } restore{[&] { setLastUpdate(lab, admin, container, DATA_SET_UPDATE); }};

    // The markers live in the agent's object cache: a command-line agent
    // has none, so it gets one under a private /var/tolvenor.
    Sandbox sandbox;
    sandbox.seedNetworkFiles();
    sandbox.run([&] {
        const std::string ownAdmin = "FILE:/tmp/admin.ccache";
        kinitLabAdministrator(lab, ownAdmin);
        std::unique_ptr<ADAgent> agent = cliAgent(lab, ownAdmin, base, "Dynamic_Schema_2_0:7");
        ASSERT_NE(agent, nullptr);
        AgentCacheFile cacheFile(*agent, "zoneext-peer.cache");
        VexoCache& cache = cacheFile.cache;

        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        RecordCapture capture("base.zonehier");
        EXPECT_TRUE(hierarchy.populateLocalAccounts(false));
        ADObject users = fetchSearchMarker(DS_LOCAL_USER);
        ASSERT_FALSE(isEmptyObject(users));
        EXPECT_FALSE(isEmptyObject(fetchSearchMarker(DS_LOCAL_GROUP)));
        ASSERT_EQ(users["_searchGuidList"].m_values.size(), 2U) << "vx-local1 and vx-local2 (REMOVE state)";
        ADObject local = cache.fetch(LocalUserObjectHelper::instance().generateGuid("vx-local1"));
        ASSERT_FALSE(isEmptyObject(local));
        EXPECT_EQ(entryValue(local, "_UnixName"), "vx-local1");
        EXPECT_EQ(entryValue(local, "_State"), "1");
        EXPECT_EQ(entryValue(local, "_Uid"), "63001") << "vx-zhbase's";
        EXPECT_EQ(entryValue(local, "_depth"), "1");
        EXPECT_EQ(entryValue(local, "_LoginShell"), "/bin/sh") << "vx-zhgrand's";
        EXPECT_EQ(entryValue(local, "_HomeDirectory"), "/home/vx-local1");

        capture.take();
        EXPECT_FALSE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("search marker LocalUser is up-to-date"), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalGroup is up-to-date"), 1U);

        // vx-zhbase's LocalUsers changed a day after the markers.
        const int64_t later = (static_cast<int64_t>(netNow()) + 86400 + 11644473600LL) * 10000000LL;
        setLastUpdate(lab, ownAdmin, container, std::to_string(later));
        capture.take();
        EXPECT_TRUE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("changes detected on " + container), 1U);
        EXPECT_EQ(RecordCapture::count("changes detected on "), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalUser will be re-created, reloadFromAD=0"), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalGroup is up-to-date"), 1U);
        EXPECT_EQ(RecordCapture::count("adding LocalUser:vx-local1 at depth 1"), 1U);
        EXPECT_EQ(RecordCapture::count("merging LocalUser:vx-local1 at depth 3"), 1U);
        agent->dcCache = nullptr;
        agent.reset();
    });
    restore.restore();
    restore.restore = [] {};
    EXPECT_EQ(ldapValue(lab, admin, container, "description"), std::string("lastupdatetime:") + DATA_SET_UPDATE)
        << "the container is as before";
}

TEST(ZoneExtensionPeer, ClassicZoneMfaRequiredGroup)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("zoneext-mfa");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    const std::string classic = guidHex(lab, admin, zoneDN(lab, "vexozone"));
    runInChild([&] {
        Props().put("agentrix.legacyzone.mfa.enabled", "yes");
        Props().put("agentrix.legacyzone.mfa.required.groups", "vx-staff");
        std::unique_ptr<ADAgent> agent = cliAgent(lab, admin, classic, "Dynamic_Schema_2_0:2");
        ASSERT_NE(agent, nullptr);
        ASSERT_FALSE(ZoneHierarchy::instance().hierarchical);
        ASSERT_TRUE(ZoneHierarchy::instance().isMfaEnabled());
        ADObject u1 = labUser(*agent, lab, "vx-u1");
        ASSERT_TRUE(u1);
        u1["_ShellEnabled"] = "TRUE";
        CacheOps ops = 7;
        EXPECT_TRUE(ZoneHierarchy::instance().updateUserAccess(u1, ops));
        EXPECT_EQ(entryValue(u1, "_SysRights"), std::to_string(0x203));
        EXPECT_EQ(entryValue(u1, "_ZoneVisible"), "1");
        agent.reset();
    });
}

}  // namespace
}  // namespace vexo::test
