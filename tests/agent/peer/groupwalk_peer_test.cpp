// The group walk of a user against the lab's dc1 with a command-line
// tool's agent on the administrator's cache: vx-u3 of the lab data (in
// vx-g3, inside vx-g2, inside vx-g1), with a domain-local group holding
// vx-g2 and a universal group holding vx-g1 made for the test and deleted
// at its end. The walk's list is the user's tokenGroups as ldapsearch
// reads them (the builtin domain's groups left out: the walk looks for the
// domain's own group types).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "tests/agent/support/lab_cli_agent.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"

namespace vexo::test {
namespace {

std::string walkShell(const std::string& command) { return runTool({"sh", "-c", command}).output; }

std::string suffix()
{
    std::random_device device;
    return std::to_string(device() % 1000000);
}

class GroupWalkPeer : public ::testing::Test {
protected:
    void SetUp() override { kinitLabAdministrator(lab, admin); }
    void TearDown() override
    {
        for (const std::string& group : made)
            samba("group delete " + group);
    }
    int samba(const std::string& args)
    {
        return runTool({"sh", "-c", "KRB5CCNAME=" + admin + " samba-tool " + args + " -H ldap://" + lab.dcName() +
                                        " --use-kerberos=required"})
            .exitCode;
    }
    void group(const std::string& name, const std::string& scope, const std::string& member)
    {
        ASSERT_EQ(samba("group add " + name + " --group-scope=" + scope + " --groupou=OU=vexo"), 0) << name;
        made.push_back(name);
        ASSERT_EQ(samba("group addmembers " + name + " " + member), 0) << name;
    }
    // The user's tokenGroups as SID texts, sorted, without S-1-5-32-*.
    std::vector<std::string> tokenGroups(const std::string& account)
    {
        const std::string base = "DC=" + lab.domain().substr(0, lab.domain().find('.')) + ",DC=" +
                                 lab.domain().substr(lab.domain().find('.') + 1);
        const std::string dn = trim(walkShell("KRB5CCNAME=" + admin + " ldapsearch -Q -Y GSSAPI -N -LLL -o ldif-wrap=no -H ldap://" +
                                              lab.dcName() + " -b '" + base + "' '(sAMAccountName=" + account +
                                              ")' dn | sed -n 's/^dn: //p'"));
        const std::string text = walkShell(
            "KRB5CCNAME=" + admin + " ldapsearch -Q -Y GSSAPI -N -LLL -o ldif-wrap=no -H ldap://" + lab.dcName() +
            " -s base -b '" + dn + "' tokenGroups | sed -n 's/^tokenGroups:: //p' | /usr/bin/python3 -c '"
            "import base64, struct, sys\n"
            "for line in sys.stdin:\n"
            "    b = base64.b64decode(line.strip())\n"
            "    n = b[1]\n"
            "    subs = struct.unpack(\"<%dI\" % n, b[8:8 + 4 * n])\n"
            "    print(\"S-%d-%d\" % (b[0], int.from_bytes(b[2:8], \"big\")) + \"\".join(\"-%d\" % s for s in subs))\n"
            "'");
        std::vector<std::string> sids;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.rfind("S-1-5-32-", 0) != 0)
                sids.push_back(line);
        }
        std::sort(sids.begin(), sids.end());
        return sids;
    }

    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir{"agent-walk"};
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    std::vector<std::string> made;
};

TEST_F(GroupWalkPeer, WalkEqualsTokenGroups)
{
    const std::string tag = suffix();
    group("vx-wdl" + tag, "Domain", "vx-g2");
    group("vx-wun" + tag, "Universal", "vx-g1");
    const std::vector<std::string> expected = tokenGroups("vx-u3");
    ASSERT_GE(expected.size(), 5u);
    runInChild([&] {
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        Props().put("kset.prew2k.host", "");
        std::unique_ptr<ADAgent> agent = labCliAgent(lab, admin);
        ASSERT_NE(agent, nullptr);
        CacheOps ops = 0x2;
        ADObject user = agent->findObject("vx-u3", "user", false, ops);
        ASSERT_FALSE(isEmptyObject(user));
        user.removeAttribute("_groupSidList");
        agent->findAllGroups(user);
        std::vector<std::string> walked(user["_groupSidList"].m_values.begin(), user["_groupSidList"].m_values.end());
        std::sort(walked.begin(), walked.end());
        walked.erase(std::unique(walked.begin(), walked.end()), walked.end());
        EXPECT_EQ(walked, expected);
    });
}

}  // namespace
}  // namespace vexo::test
