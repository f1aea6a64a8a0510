// A domain controller behind the SMB client's scripted sockets: every SMB
// connection gets an SMB 3 server double of its own (Kerberos session
// set-up through the scripted GSS context, IPC$), whose named pipes carry
// unauthenticated DCE/RPC: binds are acknowledged and requests answered by
// `respond`, by default the NETLOGON side of a DC (challenge and
// authenticate through NetlogonDc, NetrLogonSamLogon answered with the
// scripted statuses and the return authenticator of the chain). What the
// SMB client sends to any server name reaches this double. No GoogleTest in
// here.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msrpc/netlogon.h"
#include "tests/msrpc/support/joined_client.h"
#include "tests/msrpc/support/netlogon_dc.h"
#include "tests/smb/support/client_world.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"

namespace vexo::test {

class PipeDc : public ClientWorld {
public:
    // A NetrLogonSamLogon the DC answered.
    struct Logon {
        uint16_t level = 0;  // 2 network, 4 generic
        uint32_t status = 0;
    };

    PipeDc();
    ~PipeDc();
    PipeDc(const PipeDc&) = delete;
    PipeDc& operator=(const PipeDc&) = delete;

    // The NETLOGON side; its machineKey is the account's NT hash.
    NetlogonDc dc;
    // The statuses of the next logons, in order; then logonStatus.
    std::deque<uint32_t> logonStatuses;
    uint32_t logonStatus = 0;
    std::vector<Logon> logons;
    // Answers the pipes' RPC requests (NETLOGON by default).
    std::function<RpcAnswer(uint16_t opnum, const std::string& stub)> respond;

    // Every SMB connection's server, by connection number (from 1).
    std::map<int, std::shared_ptr<Smb2ServerDouble>> servers;
    // Binds acknowledged, pipes opened (CREATE) and closed, over all
    // connections.
    int binds = 0;
    int pipesOpened = 0;
    int pipesClosed = 0;
    // The opnums of the RPC requests, in order.
    std::vector<uint16_t> opnums;

    // Every command of every connection from now on fails as a server that
    // has gone away does (the socket raises on send).
    void goAway();
    // NetrServerAuthenticate3 requests answered so far.
    size_t authentications() const { return dc.clientCredentials.size(); }

private:
    struct Connection;
    std::vector<std::string> answer(const std::string& request, int connection);
    // The response PDU to one request PDU.
    std::string rpc(const std::string& pdu);
    RpcAnswer netlogon(uint16_t opnum, const std::string& stub);

    std::map<int, std::unique_ptr<Connection>> m_connections;
};

// A joined client (JoinedClient), a DC double that knows its machine key,
// and the record of a channel to that DC (fillClientParams).
struct ClientAtDc {
    JoinedClient client;
    PipeDc world;
    SamLogonParams params;

    ClientAtDc()
    {
        world.dc.machineKey = client.ntHash();
        fillClientParams(params, client.ntHash());
    }
};

}  // namespace vexo::test
