#include "msrpc/smbsession.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "audit/audit_trail.h"
#include "credapi/syshealth.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcparams.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpcsec_factory.h"
#include "msrpc/rpctransport.h"
#include "msrpc/sam.h"
#include "msrpc/schannel.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"

namespace vexo {

namespace {

LoggerPtr sessionLog() { return getLogger("smb.rpc.smbsession"); }

void auditChannel(uint32_t event, const std::string& server, const char* failure)
{
    const std::string user = machineAccountName();
    if (failure == nullptr)
        SetAuditTrailEvent("Vorantis Suite", "Trusted Path", event, nullptr, nullptr, user.c_str(), nullptr, nullptr,
                           static_cast<uint64_t>(::getpid()), AUDIT_PARAM_UTF8STRING, server.c_str(),
                           AUDIT_PARAM_END);
    else
        SetAuditTrailEvent("Vorantis Suite", "Trusted Path", event, nullptr, nullptr, user.c_str(), nullptr, nullptr,
                           static_cast<uint64_t>(::getpid()), AUDIT_PARAM_UTF8STRING, server.c_str(),
                           AUDIT_PARAM_UTF8STRING, failure, AUDIT_PARAM_END);
}

}  // namespace

int32_t SmbSession::rpcSecTypeFor(const std::string& value)
{
    const std::string text = trim(value);
    long number = DEFAULT_TYPE_VALUE;
    if (!text.empty())
        number = std::strtol(text.c_str(), nullptr, 10);
    switch (number) {
    case 0:
        return RpcSec::AUTH_NONE;
    case 1:
        return RpcSec::AUTH_NTLMSSP;
    case 2:
        return RpcSec::AUTH_NETLOGON;
    default:
        return RpcSec::AUTH_KERBEROS;
    }
}

SmbSession::SmbSession(RPCParams& params)
{
    const int32_t configured = rpcSecTypeFor(Props().get(TYPE_KEY, ""));
    if (FipsModeEnabled()) {
        const LoggerPtr log = sessionLog();
        if (log && log->isLevelEnabled(Logger::DEBUG))
            log->log(Logger::DEBUG, __FILE__, __LINE__, "SmbSession", "%s",
                     "FIPS Mode: Negotiate using SChannel RpcSec");
        m_rpcSecType = RpcSec::AUTH_NETLOGON;
    } else {
        m_rpcSecType = configured;
    }
    SmbSession::open(params);
}

SmbSession::~SmbSession()
{
    try {
        SmbSession::close();
    } catch (const std::exception& e) {
        VEXO_LOG(sessionLog(), Logger::DEBUG, "Ignoring SMB Session close failure: %s", e.what());
    }
}

void SmbSession::setRpcSecType(int32_t type) { m_rpcSecType = type; }

void SmbSession::open(RPCParams& params)
{
    Lock lock(m_mutex);
    if (m_connected)
        return;
    const std::string server = *params.checkRequired(true, "serverDnsName", params.serverDnsName);
    const std::string unc = "\\\\" + server + "\\IPC$";
    const std::string adDomain = *params.checkRequired(true, "adDomain", params.adDomain);
    const std::string ccache = *params.checkRequired(true, "credCacheName", params.credCacheName);
    m_client = std::make_shared<SMBClient>(adDomain.c_str(), unc, "IPC", ccache.c_str());
    m_transport = std::make_shared<SMBRPCTransport>(m_client);
    m_secureChannel = std::make_shared<SecureChannel>(m_client, m_transport);
    try {
        m_client->connect();
        std::string key;
        uint32_t flags = 0;
        const std::string& domain = *params.checkRequired(true, "domain", params.domain);
        const std::string& host = *params.checkRequired(true, "localHostName", params.localHostName);
        const std::string& shortName = *params.checkRequired(true, "serverShortName", params.serverShortName);
        if (m_rpcSecType == RpcSec::AUTH_NETLOGON) {
            m_secureChannel->open(domain, shortName);
            key = m_secureChannel->getSessKey();
            flags = m_secureChannel->netlogon().negotiateFlags();
        }
        try {
            m_rpcSec = NewRpcSec(m_rpcSecType, &domain, &host, &key, flags, &shortName, &ccache);
        } catch (...) {
            if (!key.empty())
                explicit_bzero(key.data(), key.size());
            throw;
        }
        if (!key.empty())
            explicit_bzero(key.data(), key.size());
        ResetSubSystemHealth(SUBSYS_SMB);
        m_connected = true;
    } catch (const VEXOException& e) {
        SetSubSystemHealth(SUBSYS_SMB, e, "SMB Connect");
        throw;
    }
}

void SmbSession::bindPipe(RPCParams&) {}

void SmbSession::openPipe(const char* name)
{
    using T = SMBRPCTransport;
    m_fh = m_client->openFile(name, T::PIPE_DISPOSITION, 0, T::PIPE_ACCESS, 0, 0, T::PIPE_OPTIONS, T::PIPE_SHARE, 0,
                              T::PIPE_IMPERSONATION);
    m_transport->setPipeHandle(m_fh);
}

void SmbSession::close() { closeBase(); }

void SmbSession::closeBase()
{
    Lock lock(m_mutex);
    try {
        if (m_fh && m_fh->isValid() && m_client)
            m_client->closeFile(m_fh);
        if (m_secureChannel)
            m_secureChannel->close();
    } catch (const VEXOException&) {
        const LoggerPtr log = sessionLog();
        if (log && log->isLevelEnabled(Logger::WARN))
            log->log(Logger::WARN, __FILE__, __LINE__, "close", "%s", "SmbSession::close: Failed to close connection.... ");
    }
    m_fh.reset();
    if (m_client)
        m_client->disconnect();
    m_connected = false;
}

SamSession::SamSession(RPCParams& params) : SmbSession(params)
{
    m_sam = std::make_unique<SAM>(m_transport, m_rpcSec);
}

SamSession::~SamSession()
{
    try {
        SamSession::close();
    } catch (const std::exception& e) {
        VEXO_LOG(sessionLog(), Logger::DEBUG, "Ignoring SMB Session close failure: %s", e.what());
    }
}

void SamSession::close()
{
    Lock lock(m_mutex);
    if (m_sam)
        m_sam->disconnect();
    closeBase();
}

void SamSession::bindPipe(RPCParams& params)
{
    Lock lock(m_mutex);
    if (m_sam->bound())
        return;
    try {
        open(params);
        openPipe("\\samr");
        m_sam->bind("samr", 0);
        ResetSubSystemHealth(SUBSYS_SMB);
    } catch (const VEXOException& e) {
        SetSubSystemHealth(SUBSYS_SMB, e, "Sam Bind");
        throw;
    }
}

OpenNetLogon::OpenNetLogon(RPCParams& params) : SmbSession(params)
{
    m_netlogon = std::make_unique<NetLogon>(m_transport, m_rpcSec);
}

OpenNetLogon::~OpenNetLogon() { OpenNetLogon::close(); }

void OpenNetLogon::close()
{
    Lock lock(m_mutex);
    if (m_netlogon) {
        m_netlogon->setLoggedOn(false);
        try {
            m_netlogon->disconnect();
        } catch (const VEXOException& e) {
            VEXO_LOG(sessionLog(), Logger::DEBUG, "Ignoring secure channel close failure: %s", e.what());
        }
    }
    try {
        closeBase();
    } catch (const VEXOException& e) {
        VEXO_LOG(sessionLog(), Logger::DEBUG, "Ignoring SMB Session close failure: %s", e.what());
    }
}

void OpenNetLogon::openSecureChannel(SamLogonParams& params)
{
    Lock lock(m_mutex);
    if (m_netlogon->loggedOn())
        return;
    const std::string server = params.serverDnsName;
    try {
        open(params);
        openPipe("\\NetLogon");
        m_netlogon->bind("NETLOGON", 0);
        const std::string& shortName = *params.checkRequired(true, "serverShortName", params.serverShortName);
        const std::string& host = *params.checkRequired(true, "localHostName", params.localHostName);
        m_netlogon->logon(shortName, host, params.machineNtHash, params.negFlags,
                          params.authLevel == SamLogonParams::AUTHENTICATE3);
        m_netlogon->setServerDnsName(server);
        ResetSubSystemHealth(SUBSYS_SMB);
    } catch (const VEXOException& e) {
        SetSubSystemHealth(SUBSYS_SMB, e, "Open NetLogon Secure Channel");
        auditChannel(2701, server, e.what());
        throw;
    }
    auditChannel(2700, server, nullptr);
}

}  // namespace vexo
