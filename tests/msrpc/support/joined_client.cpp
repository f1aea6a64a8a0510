#include "tests/msrpc/support/joined_client.h"

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "msrpc/netlogon.h"
#include "tests/smb/support/smb_bytes.h"

namespace vexo::test {

void fillClientParams(SamLogonParams& p, const std::string& ntHash)
{
    p.domain = "VEXOLAB";
    p.adDomain = "VEXOLAB.TEST";
    p.serverDnsName = "dc1.vexolab.test";
    p.serverShortName = "dc1.vexolab.test";
    p.localHostName = "CLIENT";
    p.credCacheName = "FILE:/tmp/vexo-msrpc-client-ccache";
    p.machineNtHash = ntHash;
    p.negFlags = SamLogonParams::DEFAULT_FLAGS;
    p.authLevel = SamLogonParams::AUTHENTICATE3;
}

namespace {

std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string counted(const std::string& text) { return be32(static_cast<uint32_t>(text.size())) + text; }

std::string principal(uint32_t type, const std::vector<std::string>& components)
{
    std::string out = be32(type) + be32(static_cast<uint32_t>(components.size())) + counted("VEXOLAB.TEST");
    for (const std::string& c : components)
        out += counted(c);
    return out;
}

// A version 4 FILE cache: no header tags, the default principal and a TGT
// valid for ten hours (a key of ones, a ticket that is no ticket: enough
// for the GSS library to take the cache, never for a KDC).
std::string machineCache()
{
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    const std::string client = principal(1, {"CLIENT$"});
    return std::string("\x05\x04\0\0", 4) + client + client + principal(2, {"krbtgt", "VEXOLAB.TEST"}) +
           std::string("\0\x12", 2) + counted(std::string(32, '\1')) + be32(now) + be32(now) + be32(now + 36000) +
           be32(now + 36000) + std::string(1, '\0') + be32(0x40E00000) + be32(0) + be32(0) + counted("ticket") +
           counted("");
}

}  // namespace

JoinedClient::JoinedClient()
{
    std::ofstream(m_dir.path() + "/krb5.ccache", std::ios::binary) << machineCache();
    const std::string keytab = m_dir.path() + "/client.keytab";
    const auto made = runTool({"ktutil"}, "addent -password -p CLIENT$@VEXOLAB.TEST -k 2 -e arcfour-hmac\n"
                                          "some password\nwkt " + keytab + "\nquit\n");
    const auto listed = runTool({"klist", "-kK", keytab});
    const std::size_t at = listed.output.find("(0x");
    if (made.exitCode != 0 || listed.exitCode != 0 || at == std::string::npos)
        throw std::runtime_error("no keytab: " + made.output + listed.output);
    m_ntHash = fromHex(listed.output.substr(at + 3, 32));
    m_keys[0] = std::make_unique<ScopedKey>("kset.prew2k.host", "CLIENT");
    m_keys[1] = std::make_unique<ScopedKey>("kset.domain", "vexolab.test");
    m_keys[2] = std::make_unique<ScopedKey>("agentrix.krb5.keytab", keytab);
    m_keys[3] = std::make_unique<ScopedKey>("agentrix.krb5.ccache.file", m_dir.path() + "/krb5.ccache");
}

JoinedClient::~JoinedClient() = default;

DomainAgent::DomainAgent()
{
    map.addMap("vexolab.test", "VEXOLAB");
    setRpcAgent(this);
}

DomainAgent::~DomainAgent() { setRpcAgent(nullptr); }

ADObject DomainAgent::findUserByName(const std::string& name)
{
    if (unknown.count(name) != 0)
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    ADObject user;
    user["sAMAccountName"].add(name);
    user["_dn"].add("CN=" + name + ",CN=Users,DC=vexolab,DC=test");
    return user;
}

}  // namespace vexo::test
