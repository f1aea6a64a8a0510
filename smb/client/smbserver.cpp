// SmbServer: the socket, the negotiation and the exchanges.
#include "smb/client/smbserver.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <utility>

#include "net/bsdsockets.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbwipe.h"
#include "smb/utils/bufguard.h"
#include "smb/utils/nbt.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

// The NEGOTIATE response's DialectRevision, 4 bytes into its body.
constexpr uint32_t kDialectRevisionAt = 72;
constexpr uint16_t kSmb2Negotiate = 0;

SmbServer::NetIFMaker& netIFMaker()
{
    static SmbServer::NetIFMaker maker;
    return maker;
}

std::unique_ptr<NetIF> makeNetIF()
{
    if (netIFMaker())
        return netIFMaker()();
    return std::make_unique<BSDSockets>();
}

// Sets the receive time-out of the server's socket back, however the
// exchange ends; an exchange that aborted the connection has no socket left.
class RecvTimeoutGuard {
public:
    RecvTimeoutGuard(const std::unique_ptr<NetIF>& socket, int seconds) : m_socket(socket), m_seconds(seconds) {}
    ~RecvTimeoutGuard()
    {
        if (m_socket)
            m_socket->setRecvTimeout(m_seconds);
    }
    RecvTimeoutGuard(const RecvTimeoutGuard&) = delete;
    RecvTimeoutGuard& operator=(const RecvTimeoutGuard&) = delete;

private:
    const std::unique_ptr<NetIF>& m_socket;
    int m_seconds;
};

uint16_t dialectRevision(NetBuf& response)
{
    BufGuard keep(response);
    response.setByteOrder(1);
    return response.getUint16At(kDialectRevisionAt);
}

}  // namespace

SmbServer::NetIFMaker SmbServer::setNetIFMaker(NetIFMaker maker)
{
    NetIFMaker previous = std::move(netIFMaker());
    netIFMaker() = std::move(maker);
    return previous;
}

SmbServer::SmbServer(const SmbParams& params) : SmbObject(params) {}

SmbServer::~SmbServer()
{
    disconnect();
    m_codec.reset();
    wipeSecret(m_securityBlob);
}

NetIF* SmbServer::getNetIF(bool reconnect)
{
    if (m_state == ABORTED) {
        char text[512];
        std::snprintf(text, sizeof(text), "pktExchange: Connection to server %s aborted", serverText());
        throw SMBClientException(__FILE__, __LINE__, text, CONNECTION_ABORTED);
    }
    if (!m_netif) {
        std::unique_ptr<NetIF> socket = makeNetIF();
        NetAddr& address = socket->resolveName(m_params.getServerName());
        address.setPort(SMB_PORT);
        socket->fsm(NetIF::Connect, nullptr);
        m_netif = std::move(socket);
        m_state = SOCKET_CONNECTED;
        Lock lock(m_netif->mutex);
        m_netif->servers.push_back(this);
    } else if (reconnect && m_state == NOT_CONNECTED) {
        VEXO_LOG(detail::serverChannel(), Logger::DEBUG, "Reconnecting to server %s.", serverText());
        m_netif->fsm(NetIF::Connect, nullptr);
        m_state = SOCKET_CONNECTED;
    }
    return m_netif.get();
}

void SmbServer::connect()
{
    Lock lock(m_connectionMutex);
    getNetIF(true);
    if (m_state <= NEGOTIATING) {
        m_state = NEGOTIATING;
        VEXO_LOG(detail::serverChannel(), Logger::DEBUG, "SMB Connect to server %s", serverText());
        negotiate();
        m_state = NEGOTIATED;
    }
}

void SmbServer::negotiate()
{
    bool smb2 = FipsModeEnabled();
    for (;;) {
        NetBuf request;
        NetBuf response;
        try {
            if (!smb2) {
                auto codec = std::make_shared<Smb1Packet>();
                m_codec = codec;
                codec->writeHeader(request, Smb1Packet::SMB_COM_NEGOTIATE);
                request.putUint8(0);  // WordCount
                request.putSmbDialects();
            } else {
                negotiate2(request);
            }
            m_negotiateValidated = false;
            {
                Lock lock(m_connectionMutex);
                m_messageCounter = 0;
                // A new negotiation starts new sessions: MS-CIFS restarts
                // the SMB1 signing sequence with them.
                m_sequence = 0;
            }
            VEXO_LOG(detail::serverChannel(), Logger::TRACE, "Send Negotiate message to server %s", serverText());
            pktExchange(std::string(), std::string(), request, response, false);
            if (smb2 && dialectRevision(response) == Smb2Packet::DIALECT_202) {
                auto plain = std::make_shared<Smb2Packet>();
                plain->copyFieldsFrom(static_cast<const Smb2Packet&>(*m_codec));
                m_codec = plain;
                VEXO_LOG(detail::serverChannel(), Logger::TRACE, "back to Smb2Packet...");
            }
            wipeSecret(m_securityBlob);
            m_codec->processNegotiate(response, m_securityBlob);
            if (!m_codec->supportSign() && FipsModeEnabled()) {
                static const char text[] =
                    "Server does not support signing, and signing is required when in FIPS Mode.";
                VEXO_LOG(detail::serverChannel(), Logger::ERROR, "%s", text);
                throw SMBClientException(__FILE__, __LINE__, text, 17);
            }
            return;
        } catch (const SMBClientException& e) {
            if (e.rc() != SMB2_ANSWER || smb2)
                throw;
            VEXO_LOG(detail::serverChannel(), Logger::DEBUG, "Server response with SMB2 response, reprocess.");
            disconnect();
            m_state = NEGOTIATING;
            smb2 = true;
        } catch (const NetIFException& e) {
            VEXO_LOG(detail::serverChannel(), Logger::ERROR,
                     "SMB Negotiate: Unable to send/receive packet to/from the server (%s)", e.what());
            throw;
        }
    }
}

void SmbServer::negotiate2(NetBuf& request)
{
    VEXO_LOG(detail::serverChannel(), Logger::TRACE, "Prepare SMB2 Negotiate message to send to server %s",
             serverText());
    auto codec = std::make_shared<Smb3Packet>();
    m_codec = codec;
    uuid_t clientGuid;
    uuid_generate(clientGuid);
    m_offer.capabilities = 0x40;  // encryption
    m_offer.clientGuid.assign(reinterpret_cast<const char*>(clientGuid), sizeof(clientGuid));
    m_offer.securityMode = 3;  // signing enabled and required
    m_offer.dialects = {Smb2Packet::DIALECT_202, Smb3Packet::DIALECT_300};
    codec->writeHeader(request, kSmb2Negotiate);
    request.putUint16(36);  // StructureSize
    request.putUint16(static_cast<uint16_t>(m_offer.dialects.size()));
    request.putUint16(m_offer.securityMode);
    request.putUint16(0);  // Reserved
    request.putUint32(m_offer.capabilities);
    request.putData(m_offer.clientGuid.data(), m_offer.clientGuid.size());
    request.putFill(0, 8);  // ClientStartTime
    for (const uint16_t dialect : m_offer.dialects)
        request.putUint16(dialect);
}

bool SmbServer::needsNegotiateValidation()
{
    return !m_negotiateValidated && signingActive() && m_codec && m_codec->getProto() == 2 &&
           static_cast<Smb2Packet&>(*m_codec).m_dialect == Smb3Packet::DIALECT_300;
}

void SmbServer::pktExchange(NetBuf&, NetBuf&, bool) {}

void SmbServer::pktExchange(const std::string& encryptionKey, const std::string& decryptionKey, NetBuf& request,
                            NetBuf& response, bool fragment)
{
    exchange(encryptionKey, decryptionKey, request, response, fragment, nullptr, 0);
}

void SmbServer::pktExchange(const std::string& encryptionKey, const std::string& decryptionKey, NetBuf& request,
                            NetBuf& response, bool fragment, const std::string& signingKey, uint32_t sequence)
{
    exchange(encryptionKey, decryptionKey, request, response, fragment, &signingKey, sequence);
}

void SmbServer::exchange(const std::string& encryptionKey, const std::string& decryptionKey, NetBuf& request,
                         NetBuf& response, bool fragment, const std::string* signingKey, uint32_t sequence)
{
    VEXO_LOG(detail::serverChannel(), Logger::TRACE, "PktExchange(fragment=%s)", fragment ? "true" : "false");
    NetIF* socket = getNetIF(true);
    const int timeout = socket->getRecvTimeout();
    // A second "pending" raises: the time-out must not stay at 4T.
    RecvTimeoutGuard restore(m_netif, timeout);
    const MessageTag expected = m_codec->requestTag(request);
    if (!encryptionKey.empty())
        m_codec->encryptData(encryptionKey, request, std::string());
    try {
        NBT(socket).send(request);
        for (bool waitedAgain = false;; waitedAgain = true) {
            response.reset();
            NBT(socket).recv(response);
            m_codec->readResponse(response, decryptionKey);
            if (!(m_codec->m_answerTag == expected))
                refuseForeignAnswer(expected, m_codec->m_answerTag);
            // The answer's status counts only once the answer is known to be
            // the server's.
            if (signingKey != nullptr)
                checkSignature(*signingKey, sequence, response);
            if (!m_codec->interimAnswer())
                break;
            // A second "pending" leaves the final answer on its way: the
            // stream cannot serve another request.
            if (waitedAgain)
                m_codec->raiseStatus(response);
            const int longer = 4 * timeout;
            socket->setRecvTimeout(longer);
            VEXO_LOG(detail::serverChannel(), Logger::DEBUG,
                     "SMB Server is processing our request, so wait for server to send SMB response again within "
                     "timeout %u ....",
                     static_cast<unsigned>(longer));
        }
    } catch (const SMBClientException& e) {
        // An SMB2 answer to the SMB1 negotiate: the negotiation opens a new
        // connection itself.
        if (e.rc() == SMB2_ANSWER && m_codec->getProto() == 1 && expected.command == Smb1Packet::SMB_COM_NEGOTIATE)
            throw;
        abortExchange(timeout);
        throw;
    } catch (...) {
        abortExchange(timeout);
        throw;
    }
    m_codec->raiseStatus(response);
}

void SmbServer::refuseForeignAnswer(const MessageTag& expected, const MessageTag& received)
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "SMB answer does not match the request: id %llu pid 0x%x command 0x%x (expected id %llu pid 0x%x "
                  "command 0x%x)",
                  static_cast<unsigned long long>(received.id), received.pid, static_cast<unsigned>(received.command),
                  static_cast<unsigned long long>(expected.id), expected.pid, static_cast<unsigned>(expected.command));
    throw SMBClientException(__FILE__, __LINE__, text, FOREIGN_ANSWER);
}

void SmbServer::abortExchange(int recvTimeout)
{
    // A request went out and no answer of its own was taken: where the
    // stream stands is unknown, so nothing more is read from it. The socket
    // gets its own time-out back before it goes.
    if (m_netif)
        m_netif->setRecvTimeout(recvTimeout);
    VEXO_LOG(detail::serverChannel(), Logger::WARN, "SMB abort exchange packets with server %s", serverText());
    abortConnect();
}

int SmbServer::send(NetBuf& request)
{
    NetIF* socket = getNetIF(true);
    VEXO_LOG(detail::serverChannel(), Logger::TRACE, "Send %s", serverText());
    NBT(socket).send(request);
    return 0;
}

void SmbServer::disconnect()
{
    Lock lock(m_connectionMutex);
    if (m_netif) {
        VEXO_LOG(detail::serverChannel(), Logger::DEBUG, "SMB disconnect from server %s", serverText());
        m_netif.reset();
    }
    // Aborted is final: the object is never connected again.
    if (m_state != ABORTED)
        m_state = NOT_CONNECTED;
    m_gss = nullptr;
}

void SmbServer::abortConnect()
{
    VEXO_LOG(detail::serverChannel(), Logger::DEBUG, "SMB abort connect with server %s", serverText());
    disconnect();
    m_state = ABORTED;
    abortClients();
}

int SmbServer::getProto()
{
    return m_codec ? m_codec->getProto() : 0;
}

bool SmbServer::serverHasUnixExtensions()
{
    return m_codec && m_codec->getProto() == 1 && (m_codec->m_capabilities & 0x00800000u) != 0;
}

void SmbServer::setGss(GSS* context)
{
    if (m_gss != nullptr)
        return;
    m_gss = context;
    m_signingRequired = true;
}

uint32_t SmbServer::nextSequence(bool keep)
{
    Lock lock(m_connectionMutex);
    const uint32_t current = m_sequence;
    if (!keep) {
        m_sequence += 2;
        ++m_messageCounter;
    }
    return current;
}

uint32_t SmbServer::sequence()
{
    Lock lock(m_connectionMutex);
    return m_sequence;
}

uint32_t SmbServer::messageCounter()
{
    Lock lock(m_connectionMutex);
    return m_messageCounter;
}

}  // namespace vexo
