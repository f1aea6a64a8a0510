// The local account handler against the lab's dc1 (99-vx-zhier-d.ldif):
// vx-zhbase's local user vx-local1 and group vx-lgroup1 reach a sandbox's
// account files, and vx-local2 (REMOVE state) leaves them; a state changed
// in the directory reaches "/etc/shadow" at the next reload. The directory
// is put back afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "agent/adagent.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "localacct/account_store.h"
#include "localacct/handler.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "tests/agent/peer/zone_peer_support.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

const char* const DATA_SET_UPDATE = "133485408000000000";

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every local account visible; the store's time moves on with each load.
class AllLocalsStore : public LocalAccountStore {
public:
    void getAssignmentsForLocal(LocalRoleAssignments& assignments, bool) override { assignments.allLocals = true; }
    long getCacheTime() override { return ++time; }
    long time = 0;
};

// The line of name in the file text; empty when none.
std::string lineOf(const std::string& text, const std::string& name)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line;
    }
    return {};
}

TEST(LocalAccountPeer, ZoneAccountsReachTheFiles)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("localacct-peer");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    const std::string base = guidHex(lab, admin, zoneDN(lab, "vx-zhbase"));
    const std::string container = "CN=LocalUsers," + zoneDN(lab, "vx-zhbase");
    const std::string local1 = "CN=vx-local1," + container;
    // The profile's keywords as the data set has them, with the state.
    const auto setState = [&](const std::string& cache, const char* state) {
        ldapModify(lab, cache,
                   "dn: " + local1 +
                       "\nchangetype: modify\nreplace: keywords\nkeywords: login:vx-local1\nkeywords: uid:63001\n"
                       "keywords: gid:63001\nkeywords: profileflag:" +
                       state + "\n-\n");
    };
    const auto setLastUpdate = [&](const std::string& cache, const std::string& value) {
        ldapModify(lab, cache,
                   "dn: " + container + "\nchangetype: modify\nreplace: description\ndescription: lastupdatetime:" +
                       value + "\n-\n");
    };
    struct Restore {
        std::function<void()> restore;
        ~Restore() { restore(); }
    } restore{[&] {
        setState(admin, "1");
        setLastUpdate(admin, DATA_SET_UPDATE);
    }};

    Sandbox sandbox;
    sandbox.seedNetworkFiles();
    sandbox.seed("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nvx-local2:x:63002:63001::/home/vx-local2:/bin/sh\n")
        .seed("/etc/shadow", "root:*:19000:0:99999:7:::\nvx-local2:*:19000:0:99999:7:::\n", 0640, 0, 42)
        .seed("/etc/group", "root:x:0:\n");
    sandbox.run([&] {
        for (const char* lock : {"/etc/ptmp", "/etc/gtmp", "/etc/group.lock"})
            (void)::unlink(lock);
        Props().put("agentrix.local.account.manage", "true");
        Props().put("agentrix.local.account.notification.cli", "/etc/tolvenor/missing-command");
        // The sandbox has a /tmp of its own: credentials made in it.
        const std::string ownAdmin = "FILE:/tmp/admin.ccache";
        kinitLabAdministrator(lab, ownAdmin);
        std::unique_ptr<ADAgent> agent = cliAgent(lab, ownAdmin, base, "Dynamic_Schema_2_0:7");
        ASSERT_NE(agent, nullptr);
        AgentCacheFile cacheFile(*agent, "localacct-peer.cache");
        AllLocalsStore assignments;
        installLocalAccountStore(&assignments);

        ZoneHierarchy::instance().populateLocalAccounts(false);
        LocalAccountHandler& handler = LocalAccountHandler::instance();
        handler.reload(false);
        const std::string passwd = fileText("/etc/passwd");
        EXPECT_EQ(lineOf(passwd, "vx-local1"), "vx-local1:x:63001:63001::/home/vx-local1:/bin/sh") << passwd;
        EXPECT_EQ(lineOf(passwd, "vx-local2"), "") << "REMOVE state: the seeded line is gone";
        const std::string shadow = fileText("/etc/shadow");
        const std::string enabledShadow = lineOf(shadow, "vx-local1");
        EXPECT_EQ(enabledShadow.rfind("vx-local1:", 0), 0U) << shadow;
        EXPECT_EQ(lineOf(shadow, "vx-local2"), "");
        EXPECT_EQ(lineOf(fileText("/etc/group"), "vx-lgroup1"), "vx-lgroup1:x:63100:vx-local1");
        EXPECT_EQ(runProgram({"/usr/sbin/pwck", "-r", "-q", "/etc/passwd", "/etc/shadow"}).status, 0);
        EXPECT_EQ(runProgram({"/usr/bin/getent", "-s", "files", "passwd", "vx-local1"}).out,
                  "vx-local1:x:63001:63001::/home/vx-local1:/bin/sh\n");
        EXPECT_EQ(runProgram({"/usr/bin/getent", "-s", "files", "group", "vx-lgroup1"}).out,
                  "vx-lgroup1:x:63100:vx-local1\n");

        // Disabled in the directory, the container's time a day later.
        setState(ownAdmin, "2");
        setLastUpdate(ownAdmin, std::to_string((static_cast<int64_t>(netNow()) + 86400 + 11644473600LL) * 10000000LL));
        ZoneHierarchy::instance().populateLocalAccounts(false);
        handler.reload(false);
        const std::string disabledShadow = lineOf(fileText("/etc/shadow"), "vx-local1");
        // A zone user never had a password here: its field is the disabled
        // prefix alone, enabled ("!") or disabled alike.
        EXPECT_EQ(enabledShadow, "vx-local1:!:::::::");
        EXPECT_EQ(disabledShadow.rfind("vx-local1:!", 0), 0U) << disabledShadow;
        EXPECT_EQ(lineOf(fileText("/etc/passwd"), "vx-local1"), "vx-local1:x:63001:63001::/home/vx-local1:/bin/sh");
        LocalAccountHandler::UserSet enabled, removed, disabled;
        handler.getManagedUserProfiles(enabled, removed, disabled);
        ASSERT_EQ(disabled.size(), 1U);
        EXPECT_EQ((*disabled.begin())->name, "vx-local1");

        installLocalAccountStore(nullptr);
        agent->dcCache = nullptr;
        agent.reset();
    });
}

}  // namespace
}  // namespace vexo::test
