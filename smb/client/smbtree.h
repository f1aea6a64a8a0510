// SmbTree: the tree level of an SMB chain: one connected share (the IPC$ of
// a controller, for the RPC client). It connects the share with the UNC path
// and service of its parameters, writes its tree id into every request that
// passes on to its session, and disconnects the share. A share that
// requires encryption makes its session encrypt everything from then on.
// Channel "lindra.smb.smbtree".
#pragma once

#include <cstdint>
#include <memory>

#include "smb/client/smbobject.h"

namespace vexo {

class NetBuf;
class SmbPacket;
class SmbServer;
class SmbUser;

class SmbTree : public SmbObject {
public:
    // The SMBClientException code of a negotiation the server does not
    // confirm.
    static constexpr int NEGOTIATE_MISMATCH = 19;

    explicit SmbTree(const SmbParams& params);
    // Disconnects the share, then withdraws from the session and releases it.
    ~SmbTree() override;

    void pktExchange(NetBuf& request, NetBuf& response, bool fragment) override;
    int send(NetBuf& request) override;
    // The session, then the tree connect unless the share is connected.
    void connect() override;
    // TREE_DISCONNECT; a failure is logged, never raised.
    void disconnect() override;
    // No TREE_DISCONNECT: the state drops, then the clients abort.
    void abortConnect() override;
    // Slot order is part of the interface: these two follow SmbObject's.
    virtual uint32_t getTreeId();
    // All 32 bits: an SMB2 TreeId is 32 bits wide (SMB1 writes its 16).
    virtual void setTreeId(uint32_t treeId);

    // The session, made, registered with and connected on first use; with
    // reconnect, connected again while this level is down.
    std::shared_ptr<SmbUser> getUser(bool reconnect);
    bool isConnected() const { return m_state == 3; }
    void treeConnect();
    void treeDisconnect();
    // Link state: 0 down, 2 session up, 3 share connected.
    int state() const { return m_state; }

private:
    // The codec of the session's server; SMBClientException (code 10) when
    // nothing was negotiated.
    SmbPacket& codecOf(SmbUser& user);
    // FSCTL_VALIDATE_NEGOTIATE_INFO on this tree; any answer but a match
    // or a signed "not supported" aborts the connection.
    void validateNegotiate(SmbServer& server);
    void dropForValidation(SmbServer& server);
    // The tree's UNC path for log lines (never raises).
    std::string uncText();

    uint32_t m_treeId = 0;
    std::shared_ptr<SmbUser> m_user;
    int m_state = 0;
};

}  // namespace vexo
