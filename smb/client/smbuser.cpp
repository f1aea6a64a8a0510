// SmbUser: the session set-up, the exchanges with the session id, signing
// and encryption, logoff and the NTLMSSP legs.
#include "smb/client/smbuser.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <utility>
#include <vector>

#include "krb5/gsskerberos.h"
#include "krb5/spnego.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/smbpacket.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbwipe.h"
#include "wire/netbuf.h"
#include "wire/oid.h"

namespace vexo {

namespace {

LoggerPtr userChannel()
{
    return getLogger("lindra.smb.smbuser");
}

SmbUser::GssMaker& gssMaker()
{
    static SmbUser::GssMaker maker;
    return maker;
}

std::unique_ptr<GSSKerberos> makeGss()
{
    if (gssMaker())
        return gssMaker()();
    return std::make_unique<GSSKerberos>();
}

class VectorWiper {
public:
    explicit VectorWiper(std::vector<uint8_t>& secret) noexcept : m_secret(secret) {}
    ~VectorWiper() { wipeSecret(m_secret); }
    VectorWiper(const VectorWiper&) = delete;
    VectorWiper& operator=(const VectorWiper&) = delete;

private:
    std::vector<uint8_t>& m_secret;
};

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// A SESSION_SETUP request carrying a wrapped token, which is wiped.
void setupRequestWith(SmbPacket& codec, std::vector<uint8_t>& wrapped, NetBuf& request)
{
    request.setSensitive(true);
    std::string blob(reinterpret_cast<const char*>(wrapped.data()), wrapped.size());
    SecretWiper wipeBlob(blob);
    wipeSecret(wrapped);
    codec.sessionSetup(request, blob);
}

// The token a GSS step wrote into its buffer.
void takeToken(NetBuf& buffer, std::string& token)
{
    wipeSecret(token);
    token.assign(reinterpret_cast<const char*>(buffer.start()), buffer.size());
}

}  // namespace

SmbUser::GssMaker SmbUser::setGssMaker(GssMaker maker)
{
    GssMaker previous = std::move(gssMaker());
    gssMaker() = std::move(maker);
    return previous;
}

SmbUser::SmbUser() : m_gss(makeGss()) {}

SmbUser::SmbUser(const SmbParams& params) : SmbObject(params), m_gss(makeGss()) {}

SmbUser::~SmbUser()
{
    // A destructor must not throw: disconnect swallows the family's SMB
    // failures, and anything else only ends the session here.
    try {
        disconnect();
    } catch (const std::exception& e) {
        VEXO_LOG(userChannel(), Logger::DEBUG, "SMB logoffAndX failed: %s", e.what());
    }
    wipeSecret(m_decryptionKey);
    wipeSecret(m_encryptionKey);
    wipeSecret(m_signingKey);
    m_gss.reset();
    if (m_server) {
        m_server->removeClient(this);
        m_server.reset();
    }
}

std::shared_ptr<SmbServer> SmbUser::getServer(bool reconnect)
{
    if (!m_server) {
        m_server = std::make_shared<SmbServer>(m_params);
        m_server->addClient(this);
        m_server->connect();
        m_state = 2;
    } else if (reconnect && m_state < 2) {
        m_server->connect();
        m_state = 2;
    }
    return m_server;
}

SmbPacket& SmbUser::codecOf(SmbServer& server)
{
    if (!server.codec()) {
        char text[512];
        std::snprintf(text, sizeof(text), "No SMB protocol negotiated with server %s", serverText());
        throw SMBClientException(__FILE__, __LINE__, text, 10);
    }
    return *server.codec();
}

void SmbUser::connect()
{
    getServer(true)->connect();
    if (m_state <= 2) {
        sessSetupAndX();
        m_state = 3;
    }
}

void SmbUser::sessSetupAndX()
{
    const std::shared_ptr<SmbServer> server = getServer(false);
    SmbPacket& codec = codecOf(*server);

    const uint32_t overhead = server->getProto() == 1 ? SMB1_SETUP_OVERHEAD : 0;
    const uint32_t maxWrite = codec.getMaxWriteSize();
    // A server whose writes leave no room for a token would have the loop
    // send empty pieces for ever.
    if (maxWrite <= overhead + SETUP_OVERHEAD) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "sessSetupAndX - Server's largest write (%u bytes) leaves no room for a security token",
                      maxWrite);
        throw SMBClientException(__FILE__, __LINE__, text, 5);
    }
    const std::size_t pieceLimit = maxWrite - overhead - SETUP_OVERHEAD;

    const std::string cache = m_params.getCredCache(true);
    VEXO_LOG(userChannel(), Logger::TRACE, "Open SMB Session to %s using credential %s", serverText(),
             cache.c_str());

    const std::string& serverBlob = server->securityBlob();
    if (serverBlob.empty())
        throw SMBClientException(__FILE__, __LINE__, "sessSetupAndX - Missing Security Blob", 4);
    {
        std::list<Oid> mechanisms;
        std::string hint;
        spnegoUnwrapSMBNegotiateResponse(static_cast<int>(serverBlob.size()), bytesOf(serverBlob), mechanisms,
                                         hint);
    }

    const std::string target = "cifs/" + server->params().getServerName() + "@" + m_params.getDomain();
    VEXO_LOG(userChannel(), Logger::TRACE, "Target name %s will be used for initSecurityContext!", target.c_str());

    m_gss->release();
    m_gss->resetCallbacks();
    m_gss->initCredentials(cache.c_str(), m_params.dcLocator);
    m_gss->setGicCallback(m_params.gicCallback, m_params.gicData, m_params.gicCopy, m_params.gicFree);
    // Setting the target imports it as the GSS name.
    m_gss->setTargetName(target);
    m_gss->setSecurityLevel(1);
    NetBuf tokenBuffer;
    tokenBuffer.setSensitive(true);
    int status = m_gss->initSecurityContext(nullptr, 0, tokenBuffer, 0);
    std::string token;
    SecretWiper wipeToken(token);
    takeToken(tokenBuffer, token);

    m_sessionId = 0;
    std::vector<uint8_t> wrapped;
    VectorWiper wipeWrapped(wrapped);
    std::size_t remaining = 0;
    std::size_t offset = 0;
    do {
        NetBuf request;
        NetBuf response;
        request.setSensitive(true);
        response.setSensitive(true);
        std::string piece;
        SecretWiper wipePiece(piece);
        if (!token.empty()) {
            if (remaining == 0) {
                wipeSecret(wrapped);
                spnegoWrapNegTokenInit(static_cast<int>(token.size()), bytesOf(token), wrapped, SPNEGO_KERBEROS);
                remaining = wrapped.size();
                offset = 0;
            }
            const std::size_t pieceSize = std::min(remaining, pieceLimit);
            piece.assign(reinterpret_cast<const char*>(wrapped.data()) + offset, pieceSize);
            remaining -= pieceSize;
            VEXO_LOG(userChannel(), Logger::TRACE, "krbRemainingSize=%ld krbSize=%ld secBufSize=%ld secBufOffset=%ld",
                     static_cast<long>(remaining), static_cast<long>(pieceSize), static_cast<long>(wrapped.size()),
                     static_cast<long>(offset));
            offset += pieceSize;
        }
        codec.sessionSetup(request, piece);

        uint32_t noted = server->sequence();
        try {
            pktExchangeNoSignatureCheck(request, response, remaining > 0);
        } catch (const SMBException& e) {
            if (e.rc() != MORE_PROCESSING_REQUIRED)
                throw;
            VEXO_LOG(userChannel(), Logger::TRACE,
                     "More Processing is required. Continue to perform security context initialization.");
            noted = 0;
        }
        std::string returned;
        SecretWiper wipeReturned(returned);
        readSetupAnswer(codec, response, returned, true);

        if (remaining == 0) {
            int innerLength = 0;
            const unsigned char* inner = nullptr;
            spnegoUnWrap(static_cast<int>(returned.size()), bytesOf(returned), &innerLength, &inner,
                         SPNEGO_KERBEROS);
            wipeSecret(token);
            tokenBuffer.reset();
            status = m_gss->initSecurityContext(inner, innerLength, tokenBuffer, 0);
            takeToken(tokenBuffer, token);
            if (status == 0) {
                std::string sessionKey = m_gss->getCryptoKey();
                SecretWiper wipeSessionKey(sessionKey);
                codec.deriveKeys(sessionKey, m_signingKey, m_encryptionKey, m_decryptionKey);
                VEXO_LOG(userChannel(), Logger::DEBUG, "SMB session keys OK");
                requireSigning(*server, codec);
            }
        }
        server->checkSignature(m_signingKey, noted + 1, response);
    } while (remaining > 0 || status == 1);
    VEXO_LOG(userChannel(), Logger::TRACE, "Session established with %s", serverText());
}

void SmbUser::requireSigning(SmbServer& server, SmbPacket& codec)
{
    if (codec.supportSign()) {
        VEXO_LOG(userChannel(), Logger::DEBUG, "SMB server supports signing");
    } else if (codec.getProto() == 2) {
        // Every SMB2 server verifies a signed request: what its negotiate
        // answer says (unprotected, it may have been changed on the way)
        // cannot turn signing off.
        VEXO_LOG(userChannel(), Logger::DEBUG, "SMB server DOES NOT announce signing: the session signs anyway");
    } else {
        static const char text[] = "SMB session refused: the server does not sign, and this client requires signing.";
        VEXO_LOG(userChannel(), Logger::ERROR, "%s", text);
        throw SMBClientException(__FILE__, __LINE__, text, 17);
    }
    server.setGss(m_gss.get());
}

void SmbUser::readSetupAnswer(SmbPacket& codec, NetBuf& response, std::string& returned, bool sayClear)
{
    codec.processSessionSetup(response, returned, m_sessionId);
    if (codec.sessionRequiredEncryptData()) {
        VEXO_LOG(userChannel(), Logger::DEBUG, "SMB session requires data encryption");
        m_encryptData = true;
    } else if (sayClear) {
        VEXO_LOG(userChannel(), Logger::DEBUG, "SMB session DOES NOT require data encryption");
    }
}

SmbPacket& SmbUser::stampRequest(SmbServer& server, NetBuf& request, bool fragment)
{
    SmbPacket& codec = codecOf(server);
    const uint32_t sequence = server.nextSequence(fragment);
    codec.setSessionId(request, m_sessionId);
    NetBuf scratch;
    server.signPacket(m_signingKey, sequence, scratch, request);
    return codec;
}

void SmbUser::pktExchangeNoSignatureCheck(NetBuf& request, NetBuf& response, bool fragment)
{
    exchange(request, response, fragment, false);
}

void SmbUser::pktExchange(NetBuf& request, NetBuf& response, bool fragment)
{
    exchange(request, response, fragment, true);
}

void SmbUser::exchange(NetBuf& request, NetBuf& response, bool fragment, bool checkAnswer)
{
    const uint32_t noted = getServer(false)->sequence();
    SmbPacket& codec = stampRequest(*getServer(false), request, fragment);
    std::string key;
    SecretWiper wipeKey(key);
    if (m_encryptData) {
        key = m_encryptionKey;
        VEXO_LOG(userChannel(), Logger::TRACE, "SMB client encrypts %s request", codec.commandNameOf(request).c_str());
    } else {
        VEXO_LOG(userChannel(), Logger::TRACE, "SMB client DOES NOT encrypt %s request",
                 codec.commandNameOf(request).c_str());
    }
    const std::shared_ptr<SmbServer> server = getServer(true);
    if (checkAnswer)
        server->pktExchange(key, m_decryptionKey, request, response, fragment, m_signingKey, noted + 1);
    else
        server->pktExchange(key, m_decryptionKey, request, response, fragment);
}

int SmbUser::send(NetBuf& request)
{
    SmbPacket& codec = stampRequest(*getServer(false), request, false);
    // A one-way request of an encrypting session goes encrypted too: a
    // server that requires encryption would drop the connection otherwise.
    if (m_encryptData) {
        std::string key = m_encryptionKey;
        SecretWiper wipeKey(key);
        codec.encryptData(key, request, std::string());
    }
    return getServer(true)->send(request);
}

void SmbUser::logoffAndX()
{
    VEXO_LOG(userChannel(), Logger::TRACE, "Disconnect SMB Session to server=%s ", serverText());
    if (m_sessionId == 0)
        return;
    SmbPacket& codec = codecOf(*getServer(true));
    NetBuf request;
    NetBuf response;
    codec.logoff(request);
    pktExchange(request, response, false);
    m_sessionId = 0;
    m_state = 2;
}

void SmbUser::disconnect()
{
    try {
        logoffAndX();
    } catch (const Base_Exception& e) {
        VEXO_LOG(userChannel(), Logger::DEBUG, "SMB logoffAndX failed: %s rc=%d (0x%x)", e.what(), e.rc(),
                 static_cast<unsigned>(e.rc()));
        m_state = 0;
        m_sessionId = 0;
    }
}

void SmbUser::abortConnect()
{
    VEXO_LOG(userChannel(), Logger::DEBUG, "Abort session with server %s", serverText());
    m_state = 0;
    m_sessionId = 0;
    abortClients();
}

uint32_t SmbUser::ntlmNegotiate(const std::string& negotiateMessage, std::string& challenge)
{
    m_sessionId = 0;
    std::vector<uint8_t> wrapped;
    VectorWiper wipeWrapped(wrapped);
    spnegoWrapNegTokenInit(static_cast<int>(negotiateMessage.size()), bytesOf(negotiateMessage), wrapped,
                           SPNEGO_NTLMSSP);
    SmbPacket& codec = codecOf(*getServer(true));
    NetBuf request;
    NetBuf response;
    setupRequestWith(codec, wrapped, request);
    try {
        pktExchangeNoSignatureCheck(request, response, false);
        return 0;
    } catch (const SMBException& e) {
        const auto status = static_cast<uint32_t>(e.rc());
        if (e.rc() != MORE_PROCESSING_REQUIRED)
            return status;
        std::string returned;
        SecretWiper wipeReturned(returned);
        readSetupAnswer(codec, response, returned, false);
        int innerLength = 0;
        const unsigned char* inner = nullptr;
        spnegoUnWrap(static_cast<int>(returned.size()), bytesOf(returned), &innerLength, &inner, SPNEGO_NTLMSSP);
        challenge.assign(reinterpret_cast<const char*>(inner), static_cast<std::size_t>(innerLength));
        return status;
    }
}

uint32_t SmbUser::ntlmAuthenticate(const std::string& authenticateMessage)
{
    std::vector<uint8_t> wrapped;
    VectorWiper wipeWrapped(wrapped);
    spnegoWrapNegTokenTarg(static_cast<int>(authenticateMessage.size()), bytesOf(authenticateMessage), wrapped);
    SmbPacket& codec = codecOf(*getServer(true));
    NetBuf request;
    NetBuf response;
    setupRequestWith(codec, wrapped, request);
    try {
        pktExchangeNoSignatureCheck(request, response, false);
    } catch (const SMBException& e) {
        return static_cast<uint32_t>(e.rc());
    }
    return 0;
}

}  // namespace vexo
