// The settings of a client joined to vexolab.test as CLIENT$, for the
// sessions and the cached channel over doubles: its short host name, its
// domain, a keytab of its own holding an arcfour key made by ktutil (the
// key read back with klist, as the NT hash a DC double checks) and a
// credential cache naming the machine's principal. The agent interface answered by a double naming
// dc1.vexolab.test, the NTLM domain VEXOLAB and any user as one of the
// domain's accounts, but the names in `unknown`. No GoogleTest in here.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "runtime/log.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/netenv.h"

namespace vexo {
class SamLogonParams;
}

namespace vexo::test {

// What the cached channel fills in for CLIENT$ of vexolab.test at
// dc1.vexolab.test, with that machine key (NetrServerAuthenticate3 and the
// channel's default flags).
void fillClientParams(SamLogonParams& params, const std::string& ntHash);

class JoinedClient {
public:
    // std::runtime_error when the keytab cannot be made.
    JoinedClient();
    ~JoinedClient();
    JoinedClient(const JoinedClient&) = delete;
    JoinedClient& operator=(const JoinedClient&) = delete;

    // The keytab's key: the machine account's NT hash (16 bytes).
    const std::string& ntHash() const { return m_ntHash; }
    // "FILE:" and the machine's credential cache: CLIENT$@VEXOLAB.TEST's,
    // with a TGT no KDC would take.
    std::string cacheName() const { return "FILE:" + m_dir.path() + "/krb5.ccache"; }

private:
    ScratchDir m_dir{"msrpc-joined-client"};
    std::string m_ntHash;
    std::unique_ptr<ScopedKey> m_keys[4];
};

struct DomainAgent : RpcAgent {
    NtlmDomainMap map{getLogger("base.adagent")};
    std::set<std::string> unknown;

    DomainAgent();
    ~DomainAgent();
    DomainAgent(const DomainAgent&) = delete;
    DomainAgent& operator=(const DomainAgent&) = delete;

    std::string joinedDomain() override { return "vexolab.test"; }
    NtlmDomainMap* domainMap() override { return &map; }
    std::string bindingServer() override { return "dc1.vexolab.test"; }
    ADObject findUserByName(const std::string& name) override;
};

}  // namespace vexo::test
