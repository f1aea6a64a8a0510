// SmbUser: the session level of an SMB chain: one session over one server
// connection for one Kerberos credential cache. It sets the session up with
// Kerberos in SPNEGO (tokens larger than the server's writes go in pieces),
// derives the keys, writes its session id into every request that passes,
// has requests signed, encrypts them once the session or one of its trees
// asks for it, checks the signatures of responses and logs off. The two
// NTLMSSP legs are there for callers that run NTLM themselves. Channel
// "lindra.smb.smbuser".
//
// The three keys are wiped when replaced and when the session goes; every
// temporary copy of key material or of a token is wiped before release.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "smb/client/smbobject.h"

namespace vexo {

class GSSKerberos;
class NetBuf;
class SmbPacket;
class SmbServer;

class SmbUser : public SmbObject {
public:
    // Room a SESSION_SETUP request needs beside its token, and SMB1's
    // strings ("Unix", "KIV SMB Client", an empty domain) on top.
    static constexpr uint32_t SETUP_OVERHEAD = 184;
    static constexpr uint32_t SMB1_SETUP_OVERHEAD = 43;
    static constexpr int MORE_PROCESSING_REQUIRED = static_cast<int>(0xC0000016);

    // Where a session gets its GSS context: a GSSKerberos unless another
    // maker is installed (an empty one restores that). Returns the maker it
    // replaces.
    using GssMaker = std::function<std::unique_ptr<GSSKerberos>()>;
    static GssMaker setGssMaker(GssMaker maker);

    SmbUser();
    explicit SmbUser(const SmbParams& params);
    // Logs off, wipes the decryption, encryption and signing keys, lets go
    // of the GSS context, then withdraws from the server and releases it.
    ~SmbUser() override;

    void pktExchange(NetBuf& request, NetBuf& response, bool fragment) override;
    // Signed, and encrypted when the session encrypts; no response.
    int send(NetBuf& request) override;
    // The server, then the session set-up unless the session is up.
    void connect() override;
    // LOGOFF; a failure is logged, never raised.
    void disconnect() override;
    // No LOGOFF: the state and session id drop, then the trees abort.
    void abortConnect() override;

    // The server connection, made, registered with and connected on first
    // use; with reconnect, connected again while this level is down.
    std::shared_ptr<SmbServer> getServer(bool reconnect);
    void sessSetupAndX();
    void logoffAndX();
    // The session set-up's legs: the caller checks the answer itself, once
    // it has the key.
    void pktExchangeNoSignatureCheck(NetBuf& request, NetBuf& response, bool fragment);
    // The two NTLMSSP legs: the NT status as result (0 for success).
    uint32_t ntlmNegotiate(const std::string& negotiateMessage, std::string& challenge);
    uint32_t ntlmAuthenticate(const std::string& authenticateMessage);

    // Link state: 0 down, 2 server connected, 3 session set up.
    int state() const { return m_state; }
    uint64_t sessionId() const { return m_sessionId; }
    bool encryptData() const { return m_encryptData; }
    // A tree whose share requires encryption sets it; it is never cleared.
    void setEncryptData() { m_encryptData = true; }
    const std::string& signingKey() const { return m_signingKey; }
    const std::string& encryptionKey() const { return m_encryptionKey; }
    const std::string& decryptionKey() const { return m_decryptionKey; }
    GSSKerberos& gss() { return *m_gss; }

private:
    // The codec of the connected server; SMBClientException (code 10) when
    // nothing was negotiated.
    SmbPacket& codecOf(SmbServer& server);
    // The request's session id and signature under the next sequence
    // number (the current one for a continuation fragment); its codec.
    SmbPacket& stampRequest(SmbServer& server, NetBuf& request, bool fragment);
    // Signing from the first session key on: an SMB2 session signs whatever
    // the negotiate answer said; an SMB1 server that does not sign is
    // refused (SMBClientException code 17).
    void requireSigning(SmbServer& server, SmbPacket& codec);
    // A SESSION_SETUP answer's blob and session id; an answer that asks for
    // encryption turns it on for good.
    void readSetupAnswer(SmbPacket& codec, NetBuf& response, std::string& returned, bool sayClear);
    // One exchange of this session; checkAnswer: the answer's signature is
    // verified before its status counts.
    void exchange(NetBuf& request, NetBuf& response, bool fragment, bool checkAnswer);
    // The server name for log lines (no discovery).
    const char* serverText() const { return m_params.server.c_str(); }

    std::shared_ptr<SmbServer> m_server;
    std::unique_ptr<GSSKerberos> m_gss;
    int m_state = 0;
    uint64_t m_sessionId = 0;
    bool m_encryptData = false;
    std::string m_signingKey;
    std::string m_encryptionKey;
    std::string m_decryptionKey;
};

}  // namespace vexo
