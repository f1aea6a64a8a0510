#include "msrpc/rpcparams.h"

#include <atomic>
#include <cstring>

#include "krb5/machine_ccache.h"
#include "msrpc/hostpwd.h"
#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "msrpc/rpcerror.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// Installed once by the agent's creation, read by any thread.
std::atomic<RpcAgent*> g_agent{nullptr};

}  // namespace

RpcAgent* rpcAgent() { return g_agent.load(std::memory_order_acquire); }

void setRpcAgent(RpcAgent* agent) { g_agent.store(agent, std::memory_order_release); }

ADObject RpcAgent::findUserByName(const std::string&) { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

RPCParams::~RPCParams()
{
    if (!machineNtHash.empty())
        explicit_bzero(machineNtHash.data(), machineNtHash.size());
}

void RPCParams::setDomainInfo()
{
    RpcAgent* agent = rpcAgent();
    if (agent == nullptr)
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER, "RPCParams: no agent in this process");
    const std::string ad = agent->joinedDomain();
    NtlmDomainMap* map = agent->domainMap();
    const std::string ntlm = map != nullptr ? map->getNtlmDomain(ad) : std::string();
    const std::string server = agent->bindingServer();
    setHostInfo(ad, ntlm, server);
}

void RPCParams::setHostInfo(const std::string& ad, const std::string& ntlm, const std::string& server)
{
    domain = toUpper(ntlm);
    serverDnsName = server;
    adDomain = toUpper(ad);
    serverShortName = server;
    localHostName = toUpper(prew2kHostName());
    credCacheName = getMachineCCacheName();
    std::string account;
    const Shredder hash = getMachineNtHash(account, true);
    if (!machineNtHash.empty())
        explicit_bzero(machineNtHash.data(), machineNtHash.size());
    machineNtHash.assign(hash.str());
}

const std::string* RPCParams::checkRequired(bool required, const char* key, const std::string& field)
{
    if (!field.empty())
        return &field;
    if (required)
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER, "RPCParams: Missing required parameter: %s", key);
    return nullptr;
}

const std::string& RPCParams::checkSize(const char* key, const std::string& field, size_t expected)
{
    if (field.size() != expected)
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER,
                 "RPCParams: %s is the wrong size (expected=%ld) (actual=%ld)", key, static_cast<long>(expected),
                 static_cast<long>(field.size()));
    return field;
}

void RPCParams::logLine(const char* channel, const std::string& line)
{
    const LoggerPtr log = getLogger(channel);
    if (log && log->isLevelEnabled(Logger::DEBUG))
        log->log(Logger::DEBUG, __FILE__, __LINE__, "dump", "%s", line.c_str());
}

void RPCParams::dump()
{
    const char* channel = "smb.rpc.rpcclient";
    const LoggerPtr log = getLogger(channel);
    if (!log || !log->isLevelEnabled(Logger::DEBUG))
        return;
    logLine(channel, dumpString("domain", domain));
    logLine(channel, dumpString("serverDnsName", serverDnsName));
    logLine(channel, dumpString("serverShortName", serverShortName));
    logLine(channel, dumpString("credCacheName", credCacheName));
    logLine(channel, dumpHex("ntStatus", ntStatus));
}

const std::string& RPCParams::dumpString(const char* key, const std::string& field)
{
    m_dumpLine = std::string(key) + ": " + (field.empty() ? std::string("<NULL>") : field);
    return m_dumpLine;
}

const std::string& RPCParams::dumpBytes(const char* key, const std::string& field)
{
    static const char kDigits[] = "0123456789ABCDEF";
    m_dumpLine = std::string(key) + ": ";
    if (field.empty()) {
        m_dumpLine += "<NULL>";
        return m_dumpLine;
    }
    for (unsigned char c : field) {
        m_dumpLine += kDigits[c >> 4];
        m_dumpLine += kDigits[c & 0x0F];
    }
    return m_dumpLine;
}

const std::string& RPCParams::dumpHex(const char* key, uint32_t value)
{
    m_dumpLine = std::string(key) + ": " + stringPrintf("0x%x", value);
    return m_dumpLine;
}

}  // namespace vexo
