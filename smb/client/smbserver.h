// SmbServer: the connection of the SMB client to one server, the root of an
// object chain. It owns the TCP connection (port 445, through the state
// machine of NetIF), negotiates the dialect and so the codec (SMB1 first;
// an SMB2 answer means a second connection and an SMB2 negotiation, SMB 3.0
// or 2.0.2), exchanges requests and responses (one more wait, four times
// the receive time-out, when the server answers "pending"), and signs
// requests and checks responses once the first session has a key
// (smbsign.cpp). A socket failure inside an exchange aborts the connection
// and its clients for good: every later call fails at once with
// 0xC0000241. Channel "lindra.smb.smbserver".
//
// One thread drives a chain; connect, disconnect and the sequence counter
// hold the connection mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "krb5/kerb_wrap.h"
#include "runtime/mutex.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbobject.h"

namespace vexo {

class GSS;
class NetBuf;
class NetIF;
class SmbPacket;
struct MessageTag;

class SmbServer : public SmbObject {
public:
    enum State : uint16_t {
        NOT_CONNECTED = 0,
        SOCKET_CONNECTED = 1,
        NEGOTIATING = 2,
        NEGOTIATED = 3,
        ABORTED = 4,
    };
    static constexpr uint16_t SMB_PORT = 445;
    // STATUS_CONNECTION_ABORTED: what every call answers after an abort.
    static constexpr int CONNECTION_ABORTED = static_cast<int>(0xC0000241);
    // The SMBClientException code of an SMB2 answer to the SMB1 negotiate.
    static constexpr int SMB2_ANSWER = 11;
    // The SMBClientException code of an answer whose tag is not the
    // request's.
    static constexpr int FOREIGN_ANSWER = 18;

    // Where a server connection gets its socket: a BSDSockets unless
    // another maker is installed (an empty one restores that). Returns the
    // maker it replaces.
    using NetIFMaker = std::function<std::unique_ptr<NetIF>()>;
    static NetIFMaker setNetIFMaker(NetIFMaker maker);

    explicit SmbServer(const SmbParams& params);
    // disconnect, then the codec and the (wiped) security blob go.
    ~SmbServer() override;

    // The chain's exchange: a server has nothing to add, so it does nothing.
    void pktExchange(NetBuf& request, NetBuf& response, bool fragment) override;
    // One request without a response; 0.
    int send(NetBuf& request) override;
    // Socket and negotiation, under the connection mutex; nothing more once
    // negotiated.
    void connect() override;
    // Closes the socket and forgets the signing context; idempotent. An
    // aborted server stays aborted.
    void disconnect() override;
    // disconnect, the aborted state, then every client aborted.
    void abortConnect() override;
    // One request and its validated response, the server's status raised
    // last. A non-empty encryption key encrypts the request; the decryption
    // key goes to the codec's receive. The fragment flag only shows in the
    // trace. An answer to another request (its tag differs), and any
    // failure once the request is on its way, abort the connection: only
    // the status of the request's own answer leaves it usable.
    virtual void pktExchange(const std::string& encryptionKey, const std::string& decryptionKey, NetBuf& request,
                             NetBuf& response, bool fragment);
    // The same, with the answer's signature checked (signingKey, answer
    // sequence number) before its status is acted on.
    virtual void pktExchange(const std::string& encryptionKey, const std::string& decryptionKey, NetBuf& request,
                             NetBuf& response, bool fragment, const std::string& signingKey, uint32_t sequence);

    // The socket, made and connected as needed; SMBClientException
    // "pktExchange: Connection to server %s aborted" (0xC0000241) once
    // aborted.
    NetIF* getNetIF(bool reconnect);
    void negotiate();
    // The SMB2 NEGOTIATE request (0x0202 and 0x0300, signing required, a
    // fresh client GUID; kept as the offer) with a new Smb3Packet as the
    // codec.
    void negotiate2(NetBuf& request);
    // The codec's protocol (1 SMB1, 2 SMB2 and 3), 0 without one.
    int getProto();
    // SMB1 with CAP_UNIX only.
    bool serverHasUnixExtensions();
    // Signing starts with the first session's context; later ones change
    // nothing.
    void setGss(GSS* context);
    // The sequence number; unless keep, then +2, and the message counter +1.
    uint32_t nextSequence(bool keep);

    // Message signing (smbsign.cpp). signature is the caller's scratch.
    void signPacket(const std::string& key, uint32_t sequence, NetBuf& signature, NetBuf& request);
    // Verifies a response once signing is active: a wrong signature, and a
    // response neither signed nor decrypted, raise SMBClientException (code
    // 2), whatever its status; only the answers the codec says a server may
    // leave unsigned (a set-up's "more processing" leg, an interim
    // "pending") pass unsigned.
    void checkSignature(const std::string& key, uint32_t sequence, NetBuf& response);
    // Appends the signature of the data ("md5", "hmac-sha256",
    // "aes-128-cmac"; any other name appends nothing).
    void generateSignature(const std::string& key, const void* data, std::size_t length, NetBuf& output,
                           const std::string& algorithm);

    // An SMB 3.0 connection whose signing is on and whose negotiation the
    // server has not confirmed yet (FSCTL_VALIDATE_NEGOTIATE_INFO after the
    // first tree connect).
    bool needsNegotiateValidation();
    void negotiateValidated() { m_negotiateValidated = true; }
    // What the SMB2 NEGOTIATE request offered.
    const NegotiateOffer& offer() const { return m_offer; }

    const std::shared_ptr<SmbPacket>& codec() const { return m_codec; }
    const std::string& securityBlob() const { return m_securityBlob; }
    // The number the next nextSequence returns.
    uint32_t sequence();
    uint32_t messageCounter();
    uint16_t state() const { return m_state; }
    bool signingActive() const { return m_gss != nullptr && m_signingRequired; }

private:
    void exchange(const std::string& encryptionKey, const std::string& decryptionKey, NetBuf& request,
                  NetBuf& response, bool fragment, const std::string* signingKey, uint32_t sequence);
    [[noreturn]] static void refuseForeignAnswer(const MessageTag& expected, const MessageTag& received);
    // The receive time-out set back, the WARN line, then abortConnect.
    void abortExchange(int recvTimeout);
    // The server's name as the log lines give it (never a discovery).
    const char* serverText() const { return m_params.server.c_str(); }

    KerberosContext m_kerberosContext;
    Mutex m_connectionMutex;
    std::string m_securityBlob;
    uint32_t m_sequence = 0;
    uint32_t m_messageCounter = 0;
    bool m_signingRequired = false;
    uint16_t m_state = NOT_CONNECTED;
    std::unique_ptr<NetIF> m_netif;
    GSS* m_gss = nullptr;
    std::shared_ptr<SmbPacket> m_codec;
    NegotiateOffer m_offer;
    bool m_negotiateValidated = false;
};

}  // namespace vexo
