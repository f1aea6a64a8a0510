// RPCParams: the parameter record of an RPC session or wrapper: the domain
// and domain controller to reach, this host's names, the Kerberos cache to
// authenticate with and the machine account's NT hash. It fills itself
// from the process's agent (rpc_agent.h) or from explicit values, checks
// presence and sizes (RPCException 0xC000000D) and dumps itself on
// "smb.rpc.rpcclient" at DEBUG. The NT hash is never dumped and is wiped
// when the record goes.
#pragma once

#include <cstdint>
#include <string>

namespace vexo {

class RPCParams {
public:
    static constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;

    RPCParams() = default;
    RPCParams(const RPCParams&) = delete;
    RPCParams& operator=(const RPCParams&) = delete;
    // Wipes machineNtHash.
    virtual ~RPCParams();

    // setHostInfo with the agent's joined domain, its NTLM name ("" when
    // the map has none) and the server of its binding. Without an agent:
    // RPCException 0xC000000D "RPCParams: no agent in this process".
    virtual void setDomainInfo();
    // Domains upper-cased, both server names as given, this host's
    // pre-Windows 2000 name upper-cased, the machine's credential cache and
    // the machine NT hash from the keytab.
    virtual void setHostInfo(const std::string& adDomain, const std::string& ntlmDomain, const std::string& server);
    // The field, or null when it is empty and not required; empty and
    // required: RPCException 0xC000000D "RPCParams: Missing required
    // parameter: <key>".
    virtual const std::string* checkRequired(bool required, const char* key, const std::string& field);
    // The field when its length is expected, else RPCException 0xC000000D
    // "RPCParams: <key> is the wrong size (expected=..) (actual=..)".
    virtual const std::string& checkSize(const char* key, const std::string& field, size_t expected);
    // "domain", "serverDnsName", "serverShortName", "credCacheName",
    // "ntStatus", one DEBUG line each.
    virtual void dump();
    // "key: value" ("<NULL>" when empty).
    virtual const std::string& dumpString(const char* key, const std::string& field);
    // "key: " and the bytes in upper-case hexadecimal ("<NULL>" when empty).
    virtual const std::string& dumpBytes(const char* key, const std::string& field);
    // "key: 0x.." .
    virtual const std::string& dumpHex(const char* key, uint32_t value);

    std::string domain;
    std::string adDomain;
    std::string serverDnsName;
    std::string serverShortName;
    std::string localHostName;
    std::string credCacheName;
    std::string machineNtHash;
    uint32_t ntStatus = 0;

protected:
    // One line at DEBUG on the channel, written as data.
    static void logLine(const char* channel, const std::string& line);

    std::string m_dumpLine;
};

}  // namespace vexo
