// Trust discovery against the lab's dc1 alone: the command-line agent's
// creation ends with the joined domain's Domain-DNS entry and the "trusts"
// setting of one line; a second process handed that setting answers from
// it without searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

std::unique_ptr<ADAgent> cliAgent(const Lab& lab, const std::string& admin)
{
    KerberosContext context;
    auto tool = std::make_shared<ADBinding>(lab.domain(), admin, &context, false, "", "");
    tool->connect("", "", false);
    Props().put("agentrix.default.schema", "NULL");
    CreateCLIAgent(tool, "", "", "NULL", admin);
    return std::unique_ptr<ADAgent>(ADAgent::instance(false, false));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class AgentTrustsPeer : public ::testing::Test {
protected:
    void SetUp() override { kinitLabAdministrator(lab, admin); }

    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir{"agent-trusts"};
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
};

TEST_F(AgentTrustsPeer, JoinedDomainAloneThenFromTheCache)
{
    const std::string realm = toUpper(lab.domain());
    const std::string saved = dir.path() + "/trusts";
    runInChild([&] {
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        Props().put("kset.prew2k.host", "");
        RecordCapture capture("base.adagent.domaininfo");
        std::unique_ptr<ADAgent> agent = cliAgent(lab, admin);
        ASSERT_NE(agent, nullptr);
        const ADObjectList map = agent->getDomainInfoList();
        ASSERT_EQ(map->size(), 1u) << agent->dumpDomainInfo("");
        ADObject joined = map->front();
        EXPECT_EQ(joined.getCategory(), "Domain-DNS");
        EXPECT_EQ(std::string(joined["cn"]), realm);
        EXPECT_EQ(std::string(joined["trustDirection"]), "3");
        EXPECT_EQ(std::string(joined["trustAttributes"]), "32");
        EXPECT_EQ(std::string(joined["trustType"]), "2");
        EXPECT_EQ(std::string(joined["nETBIOSName"]), "VEXOLAB");
        EXPECT_TRUE(joined.attributeExists("_SITE", true)) << "the site of the joined domain";
        EXPECT_EQ(agent->ntlmDomainMap->getADDomain("VEXOLAB"), realm);
        EXPECT_EQ(RecordCapture::count("Refreshing domain info map"), 1u);
        const std::string line = Props().get("kset.trusts", "");
        std::ofstream(saved) << line;
        agent.reset();
    });
    const std::string line = trim(readFile(saved));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 0) << "one line: " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 8) << "nine fields: " << line;
    EXPECT_EQ(line.rfind("DC=vexolab,DC=test|" + realm + "|S-1-5-21-", 0), 0u) << line;

    // A second process with that setting: no search of the trusts.
    runInChild([&] {
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        Props().put("kset.prew2k.host", "");
        Props().put("kset.trusts", line);
        RecordCapture capture("base.adagent.domaininfo");
        std::unique_ptr<ADAgent> agent = cliAgent(lab, admin);
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(RecordCapture::count("Using domainInfoMap from cache"), 1u);
        EXPECT_EQ(RecordCapture::count("Refreshing domain info map"), 0u);
        const ADObjectList map = agent->getDomainInfoList();
        ASSERT_EQ(map->size(), 1u);
        EXPECT_EQ(std::string(map->front()["cn"]), realm);
        agent.reset();
    });
}

}  // namespace
}  // namespace vexo::test
