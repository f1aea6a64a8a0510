// SecureChannel: the "\NetLogon" pipe on which the machine account sets up
// the channel whose session key protects an RPC session.
#include <cstring>

#include "msrpc/hostpwd.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpctransport.h"
#include "msrpc/schannel.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"

namespace vexo {

namespace {

LoggerPtr schannelLog() { return getLogger("smb.rpc.schannel"); }

const char* emptyAsNull(const std::string& text) { return text.empty() ? "<NULL>" : text.c_str(); }

std::string handleText(const std::shared_ptr<SmbFH>& fh)
{
    if (!fh)
        return "0x00";
    if (fh->handleKind == SmbFH::KIND_SMB1)
        return stringPrintf("%x", fh->fid);
    if (fh->handleKind == SmbFH::KIND_SMB2)
        return stringPrintf("%llx:%llx", static_cast<unsigned long long>(fh->persistentId),
                            static_cast<unsigned long long>(fh->volatileId));
    return "0x00";
}

}  // namespace

SecureChannel::SecureChannel(std::shared_ptr<SMBClient> client, std::shared_ptr<SMBRPCTransport> transport)
    : m_netlogon(std::make_unique<NetLogon>(transport)), m_client(std::move(client)), m_transport(std::move(transport))
{
}

SecureChannel::~SecureChannel()
{
    try {
        close();
    } catch (const std::exception& e) {
        VEXO_LOG(schannelLog(), Logger::DEBUG, "SecureChannel::close: %s", e.what());
    }
}

bool SecureChannel::pipeOpen() const { return m_fh && m_fh->isValid(); }

void SecureChannel::open(const std::string& domain, const std::string& server)
{
    const LoggerPtr log = schannelLog();
    if (log && log->isLevelEnabled(Logger::DEBUG))
        log->log(Logger::DEBUG, __FILE__, __LINE__, "open", "SecureChannel::open: domain=%s server=%s",
                 emptyAsNull(domain), emptyAsNull(server));
    if (pipeOpen())
        return;
    std::string hostName;
    const Shredder machineKey = getMachineNtHash(hostName, false);
    const std::string computer = toUpper(hostName);
    using T = SMBRPCTransport;
    m_fh = m_client->openFile("\\NetLogon", T::PIPE_DISPOSITION, 0, T::PIPE_ACCESS, 0, 0, T::PIPE_OPTIONS,
                              T::PIPE_SHARE, 0, T::PIPE_IMPERSONATION);
    m_transport->setPipeHandle(m_fh);
    m_netlogon->bind("NETLOGON", 0);
    m_netlogon->logon(server, computer, machineKey.str(), NetLogon::SCHANNEL_FLAGS, true);
}

std::string SecureChannel::getSessKey() const
{
    const LoggerPtr log = schannelLog();
    if (log && log->isLevelEnabled(Logger::DEBUG))
        log->log(Logger::DEBUG, __FILE__, __LINE__, "getSessKey", "SecureChannel::getSessKey: %zu bytes",
                 m_netlogon->sessionKey().size());
    return m_netlogon->sessionKey();
}

void SecureChannel::close()
{
    const LoggerPtr log = schannelLog();
    if (log && log->isLevelEnabled(Logger::DEBUG))
        log->log(Logger::DEBUG, __FILE__, __LINE__, "close", "SecureChannel::close: m_fh=%s",
                 handleText(m_fh).c_str());
    if (!pipeOpen())
        return;
    try {
        m_client->closeFile(m_fh);
    } catch (const NetIFException&) {
        if (log && log->isLevelEnabled(Logger::DEBUG))
            log->log(Logger::DEBUG, __FILE__, __LINE__, "close", "%s",
                     "SecureChannel::close: Error disconnecting from server");
        m_client->disconnect();
    }
}

}  // namespace vexo
