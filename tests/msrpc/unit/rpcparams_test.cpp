// RPCParams: presence and size checks, the dump lines, the host values
// from explicit names and from the agent interface, and no agent.
#include <gtest/gtest.h>

#include <string>

#include "krb5/machine_ccache.h"
#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "msrpc/rpcparams.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace rpcparams_unit {

using vexo::RPCParams;
using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;

TEST(RpcParams, ChecksAndDumpLines)
{
    RPCParams p;
    const auto missing = rpcOutcome([&] { p.checkRequired(true, "serverDnsName", p.serverDnsName); });
    EXPECT_EQ(missing.code, 0xC000000Du);
    EXPECT_EQ(missing.text.rfind("RPCParams: Missing required parameter: serverDnsName: ", 0), 0u) << missing.text;
    EXPECT_EQ(p.checkRequired(false, "serverDnsName", p.serverDnsName), nullptr);
    p.domain = "VEXOLAB";
    EXPECT_EQ(p.checkRequired(true, "domain", p.domain), &p.domain);

    const std::string fifteen(15, 'h');
    const auto size = rpcOutcome([&] { p.checkSize("ntNewHash", fifteen, 16); });
    EXPECT_EQ(size.code, 0xC000000Du);
    EXPECT_EQ(size.text.rfind("RPCParams: ntNewHash is the wrong size (expected=16) (actual=15): ", 0), 0u)
        << size.text;
    const std::string sixteen(16, 'h');
    EXPECT_EQ(&p.checkSize("ntNewHash", sixteen, 16), &sixteen);

    EXPECT_EQ(p.dumpBytes("k", std::string("\x0a\xff", 2)), "k: 0AFF");
    EXPECT_EQ(p.dumpBytes("k", ""), "k: <NULL>");
    EXPECT_EQ(p.dumpString("k", ""), "k: <NULL>");
    EXPECT_EQ(p.dumpHex("ntStatus", 0xC000006A), "ntStatus: 0xc000006a");

    p.serverDnsName = "dc1-%s%n.vexolab.test";
    p.machineNtHash = std::string(16, '\x7e');
    {
        vexo::test::RecordCapture capture("smb.rpc.rpcclient", vexo::Logger::DEBUG);
        p.dump();
        const auto lines = vexo::test::RecordCapture::matching("smb.rpc.rpcclient");
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_NE(lines[0].find("domain: VEXOLAB"), std::string::npos);
        EXPECT_NE(lines[1].find("serverDnsName: dc1-%s%n.vexolab.test"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("serverShortName: <NULL>"), std::string::npos);
        EXPECT_NE(lines[3].find("credCacheName: <NULL>"), std::string::npos);
        EXPECT_NE(lines[4].find("ntStatus: 0x0"), std::string::npos);
        for (const auto& l : lines)
            EXPECT_EQ(l.find("7E7E"), std::string::npos);
    }
    {
        vexo::test::RecordCapture capture("smb.rpc.rpcclient", vexo::Logger::INFO);
        p.dump();
        EXPECT_TRUE(vexo::test::RecordCapture::matching("smb.rpc.rpcclient").empty());
    }
}

struct AgentDouble : vexo::RpcAgent {
    vexo::NtlmDomainMap map{vexo::getLogger("base.adagent")};
    std::string joinedDomain() override { return "vexolab.test"; }
    vexo::NtlmDomainMap* domainMap() override { return &map; }
    std::string bindingServer() override { return "Dc1.VexoLab.Test"; }
};

TEST(RpcParams, HostValuesFromNamesAndFromTheAgent)
{
    vexo::test::ScratchDir dir("rpcparams-keytab");
    const std::string path = dir.path() + "/machine.keytab";
    const auto kt = vexo::test::runTool(
        {"ktutil"}, "addent -password -p CLIENT$@VEXOLAB.TEST -k 3 -e arcfour-hmac\nPassword1\nwkt " + path +
                        "\nquit\n");
    ASSERT_EQ(kt.exitCode, 0) << kt.output;
    vexo::test::runInChild([&] {
        ScopedKey host("kset.prew2k.host", "client");
        ScopedKey domain("kset.domain", "vexolab.test");
        ScopedKey keytab("agentrix.krb5.keytab", path);
        RPCParams explicitValues;
        explicitValues.setHostInfo("vexolab.test", "vexolab", "dc1.vexolab.test");
        EXPECT_EQ(explicitValues.domain, "VEXOLAB");
        EXPECT_EQ(explicitValues.adDomain, "VEXOLAB.TEST");
        EXPECT_EQ(explicitValues.serverDnsName, "dc1.vexolab.test");
        EXPECT_EQ(explicitValues.serverShortName, "dc1.vexolab.test");
        EXPECT_EQ(explicitValues.localHostName, "CLIENT");
        EXPECT_EQ(explicitValues.credCacheName, vexo::getMachineCCacheName());
        EXPECT_EQ(explicitValues.machineNtHash, vexo::ntPasswordHash("Password1"));

        const auto none = rpcOutcome([] {
            RPCParams p;
            p.setDomainInfo();
        });
        EXPECT_EQ(none.code, 0xC000000Du);
        EXPECT_EQ(none.text.rfind("RPCParams: no agent in this process: ", 0), 0u) << none.text;

        AgentDouble agent;
        agent.map.addMap("vexolab.test", "vexolab");
        vexo::setRpcAgent(&agent);
        RPCParams fromAgent;
        fromAgent.setDomainInfo();
        vexo::setRpcAgent(nullptr);
        EXPECT_EQ(fromAgent.domain, "VEXOLAB");
        EXPECT_EQ(fromAgent.adDomain, "VEXOLAB.TEST");
        EXPECT_EQ(fromAgent.serverDnsName, "Dc1.VexoLab.Test");
        EXPECT_EQ(fromAgent.serverShortName, "Dc1.VexoLab.Test");
    });
}

}  // namespace rpcparams_unit
