// RPC sessions: everything one conversation with a domain controller's RPC
// service needs. SmbSession holds the SMB connection to the DC's IPC$, the
// pipe transport, the security provider of the RPC calls and, for the
// NETLOGON secure-channel provider (68), the SecureChannel that derives its
// key. SamSession adds a SAMR client on "\samr"; OpenNetLogon a NETLOGON
// client on "\NetLogon" with the machine account's secure channel.
//
// Constructing a session connects it. Every connect, bind and channel
// set-up reports the health of "SMB" (reset on success, the failure with
// its operation text otherwise) and passes failures on unchanged; opening a
// NETLOGON channel writes audit event 2700 (or 2701 with the failure's
// text). The provider comes from "agentrix.netlogon.packet.security.type"
// (0 none, 1 NTLM, 2 secure channel, anything else Kerberos; FIPS mode
// always takes the secure channel). A session is not reopened after close.
// Channel "smb.rpc.smbsession". The recursive mutex serialises open, close,
// bindPipe and openSecureChannel of one session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/mutex.h"

namespace vexo {

class NetLogon;
class RPCParams;
class RpcSec;
class SAM;
class SamLogonParams;
class SecureChannel;
class SMBClient;
class SMBRPCTransport;
class SmbFH;

class SmbSession {
public:
    static constexpr const char* TYPE_KEY = "agentrix.netlogon.packet.security.type";
    static constexpr int DEFAULT_TYPE_VALUE = 3;

    // Connects (open); failures pass on.
    explicit SmbSession(RPCParams& params);
    SmbSession(const SmbSession&) = delete;
    SmbSession& operator=(const SmbSession&) = delete;
    // close, failures logged.
    virtual ~SmbSession();

    // The pipe, the secure channel and the SMB connection; failures of the
    // first two are logged and swallowed.
    virtual void close();
    virtual void setRpcSecType(int32_t type);
    // SMB connect and the provider; nothing when already connected.
    virtual void open(RPCParams& params);
    // Nothing here; SamSession binds SAMR.
    virtual void bindPipe(RPCParams& params);

    // The auth type the configuration value stands for.
    static int32_t rpcSecTypeFor(const std::string& value);

    int32_t rpcSecType() const { return m_rpcSecType; }
    bool connected() const { return m_connected; }
    const std::shared_ptr<RpcSec>& rpcSec() const { return m_rpcSec; }
    const std::shared_ptr<SMBClient>& client() const { return m_client; }

protected:
    // Opens the pipe into m_fh and hands it to the transport.
    void openPipe(const char* name);
    void closeBase();

    std::shared_ptr<SMBClient> m_client;
    std::shared_ptr<SMBRPCTransport> m_transport;
    std::shared_ptr<SecureChannel> m_secureChannel;
    std::shared_ptr<RpcSec> m_rpcSec;
    std::shared_ptr<SmbFH> m_fh;
    int32_t m_rpcSecType = 16;
    Mutex m_mutex;
    bool m_connected = false;
};

class SamSession : public SmbSession {
public:
    explicit SamSession(RPCParams& params);
    ~SamSession() override;

    // SAMR client first, then the base.
    void close() override;
    // "\samr" opened and SAMR bound, once.
    void bindPipe(RPCParams& params) override;

    SAM& sam() { return *m_sam; }

private:
    std::unique_ptr<SAM> m_sam;
};

class OpenNetLogon : public SmbSession {
public:
    explicit OpenNetLogon(RPCParams& params);
    ~OpenNetLogon() override;

    // Logged off, NETLOGON client disconnected, then the base; nothing is
    // raised.
    void close() override;
    // "\NetLogon" opened, NETLOGON bound and the machine account's channel
    // set up with the record's hash and flags (NetrServerAuthenticate3 when
    // its authLevel is 26); nothing while logged on. Audit 2700 / 2701.
    virtual void openSecureChannel(SamLogonParams& params);

    NetLogon& netlogon() { return *m_netlogon; }

private:
    std::unique_ptr<NetLogon> m_netlogon;
};

}  // namespace vexo
