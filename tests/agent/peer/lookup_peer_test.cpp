// The agent's lookups against the lab's dc1 (VEXOLAB.TEST) with a
// command-line tool's agent on the administrator's cache: DNS-known
// domains, a SID found only in a SID history, the forms of a name with and
// without the global catalog, a lookup while the directory cannot be
// reached, and the forest's alternate UPN suffixes (added to the Partitions
// object for the test and removed at its end). Answers are compared with
// ldapsearch's.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/lab_cli_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "tests/support/nft_output_table.h"
#include "tests/support/sandbox.h"
#include "wire/guid.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

const char* const kHistorySid = "S-1-5-21-1111-2222-3333-1105";

std::string shellOutput(const std::string& command)
{
    return runTool({"sh", "-c", command}).output;
}

using vexo::test::Cleanup;

// ldapsearch and ldapmodify over GSSAPI on the administrator's cache.
class LdapTools {
public:
    LdapTools(const Lab& lab, std::string cache) : m_lab(lab), m_cache(std::move(cache)) {}
    // The objectGUID of the one entry of filter, as 32 hexadecimal digits
    // in byte order; empty when none.
    std::string guidOf(const std::string& filter) const
    {
        return trim(shellOutput(prefix("ldapsearch") + " -LLL -o ldif-wrap=no -b '" + baseDN() + "' '" + filter +
                                "' objectGUID | sed -n 's/^objectGUID:: //p' | base64 -d | od -An -tx1 | tr -d ' \\n'"));
    }
    int modify(const std::string& ldif) const
    {
        return runTool({"sh", "-c", "printf '%s' '" + ldif + "' | " + prefix("ldapmodify")}).exitCode;
    }
    std::string baseDN() const { return "DC=" + replaceAll(m_lab.domain(), ".", ",DC="); }

private:
    std::string prefix(const std::string& tool) const
    {
        return "KRB5CCNAME=" + m_cache + " " + tool + " -Q -Y GSSAPI -N -H ldap://" + m_lab.dcName();
    }
    static std::string replaceAll(std::string text, const std::string& from, const std::string& to)
    {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    const Lab& m_lab;
    std::string m_cache;
};

class AgentLookupPeer : public ::testing::Test {
protected:
    void SetUp() override { kinitLabAdministrator(lab, admin); }
    // Runs body in a child with the agent made; the child's settings live in
    // the scratch directory.
    void withAgent(const std::function<void(ADAgent&)>& body)
    {
        runInChild([&] {
            shortDirectoryWaits();
            chgDataDir(dir.path() + "/");
            Props().put("kset.prew2k.host", "");
            std::unique_ptr<ADAgent> agent = labCliAgent(lab, admin);
            ASSERT_NE(agent, nullptr);
            ASSERT_TRUE(agent->started.load());
            body(*agent);
            agent.reset();
        });
    }

    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir{"agent-lookup"};
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    const LdapTools tools{lab, admin};
};

TEST_F(AgentLookupPeer, DomainsAndSidHistory)
{
    const std::string erin = tools.guidOf("(sAMAccountName=vx-erin)");
    ASSERT_EQ(erin.size(), 32u) << "vx-erin in the lab data";
    withAgent([&](ADAgent& agent) {
        RecordCapture capture("base.adagent.domaininfo");
        EXPECT_TRUE(agent.isDNSKnownDomain(lab.domain()));
        EXPECT_FALSE(agent.isDNSKnownDomain("nowhere." + lab.domain()));
        EXPECT_EQ(RecordCapture::count("rejecting domain nowhere." + lab.domain() +
                                       ".  Blocked, not in DNS or our domain list"),
                  1u);

        const SID history{std::string(kHistorySid)};
        EXPECT_EQ(agent.domainFromSID(history), toUpper(lab.domain()));
        ADObject found = agent.find(history, nullptr, 0x2);
        ASSERT_FALSE(isEmptyObject(found));
        EXPECT_EQ(guidToHex(found.getGuid().bytes()), erin);
    });
}

TEST_F(AgentLookupPeer, NameFormsResolveToTheSameAccount)
{
    const std::string labuser = tools.guidOf("(sAMAccountName=labuser)");
    ASSERT_EQ(labuser.size(), 32u);
    withAgent([&](ADAgent& agent) {
        Props().put("agentrix.ntlm.domains", lab.domain() + ":VEXOLAB");
        agent.ntlmDomainMap->addMap(lab.domain(), "VEXOLAB");
        for (const std::string& name : {std::string("labuser"), "labuser@" + lab.domain(), std::string("VEXOLAB\\labuser")}) {
            CacheOps ops = 0x2;
            ADObject found = agent.findObject(name, "user", false, ops);
            ASSERT_FALSE(isEmptyObject(found)) << name;
            EXPECT_EQ(guidToHex(found.getGuid().bytes()), labuser) << name;
        }
        CacheOps ops = 0x2;
        EXPECT_TRUE(isEmptyObject(agent.findObject("labuser@unknown.example", "user", false, ops)));

        // Without the global catalog the UPN still resolves at the
        // controller.
        NftOutputTable noCatalog("vexo_nogc", {"ip daddr " + lab.dcIp() + " tcp dport 3268 reject with tcp reset"});
        ops = 0x2;
        ADObject byUpn = agent.findObject("labuser@" + lab.domain(), "user", false, ops);
        ASSERT_FALSE(isEmptyObject(byUpn));
        EXPECT_EQ(guidToHex(byUpn.getGuid().bytes()), labuser);
    });
}

TEST_F(AgentLookupPeer, PrincipalLookupRaisesWhileTheDirectoryIsUnreachable)
{
    withAgent([&](ADAgent& agent) {
        const LdapPortsRejected rejected(lab.dcIp());
        agent.disconnectBindings();
        CacheOps ops = 0x2;
        EXPECT_THROW(agent.findPrincipal("labuser", false, ops), VEXOException) << "no \"no such user\"";
    });
}

TEST_F(AgentLookupPeer, ForestAlternateSuffixes)
{
    const std::string partitions = "CN=Partitions,CN=Configuration," + tools.baseDN();
    const std::string domainUpper = toUpper(lab.domain());
    ASSERT_EQ(tools.modify("dn: " + partitions + "\nchangetype: modify\nadd: uPNSuffixes\nuPNSuffixes: alt.vexo.example\n"
                           "uPNSuffixes: " + domainUpper + "\n"),
              0);
    const Cleanup removal([&] {
        (void)tools.modify("dn: " + partitions + "\nchangetype: modify\ndelete: uPNSuffixes\nuPNSuffixes: "
                           "alt.vexo.example\nuPNSuffixes: " + domainUpper + "\n");
    });
    withAgent([&](ADAgent& agent) {
        // The command-line agent keeps its settings as "kset." properties;
        // its start-up read the forest's suffixes, the forest's own name
        // left out.
        EXPECT_EQ(Props().get("kset.altupn", ""), lab.domain() + "=alt.vexo.example\n");
        Props().put("kset.files.disabled", "false");
        Props().put("kset.altupn", "");
        agent.altUpnSuffixes.clear();
        agent.updateLocalAltUPNAndKset();
        EXPECT_EQ(trim(readFileToString(dir.path() + "/kset.altupn")), lab.domain() + "=alt.vexo.example");
        EXPECT_EQ(agent.isAltUpnSuffix("ALT.VEXO.EXAMPLE"), 1);
        EXPECT_EQ(agent.isAltUpnSuffix(domainUpper), 0);
    });
}

}  // namespace
}  // namespace vexo::test
