// SmbTree: tree connect and disconnect, the tree id in every request.
#include "smb/client/smbtree.h"

#include <cstdio>
#include <exception>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbuser.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

// Signed answers of a server that does not validate negotiations.
constexpr uint32_t kStatusNotSupported = 0xC00000BB;
constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010;
constexpr uint32_t kStatusFileClosed = 0xC0000128;

LoggerPtr treeChannel()
{
    return getLogger("lindra.smb.smbtree");
}

}  // namespace

SmbTree::SmbTree(const SmbParams& params) : SmbObject(params) {}

SmbTree::~SmbTree()
{
    // A destructor must not throw: disconnect swallows the family's SMB
    // failures, and anything else only ends the tree here.
    try {
        disconnect();
    } catch (const std::exception& e) {
        VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB tree disconnect failure: %s", e.what());
    }
    if (m_user) {
        m_user->removeClient(this);
        m_user.reset();
    }
}

std::string SmbTree::uncText()
{
    return m_params.getUNC(false);
}

SmbPacket& SmbTree::codecOf(SmbUser& user)
{
    const std::shared_ptr<SmbServer> server = user.getServer(false);
    if (!server->codec()) {
        char text[512];
        std::snprintf(text, sizeof(text), "No SMB protocol negotiated for tree %s", uncText().c_str());
        throw SMBClientException(__FILE__, __LINE__, text, 10);
    }
    return *server->codec();
}

std::shared_ptr<SmbUser> SmbTree::getUser(bool reconnect)
{
    if (!m_user) {
        m_user = std::make_shared<SmbUser>(m_params);
        m_user->addClient(this);
        m_user->connect();
        m_state = 2;
    } else if (reconnect && m_state < 2) {
        m_user->connect();
        m_state = 2;
    }
    return m_user;
}

void SmbTree::connect()
{
    getUser(true)->connect();
    if (m_state <= 2) {
        treeConnect();
        m_state = 3;
    }
}

void SmbTree::pktExchange(NetBuf& request, NetBuf& response, bool fragment)
{
    codecOf(*getUser(false)).setTreeId(request, m_treeId);
    getUser(true)->pktExchange(request, response, fragment);
}

int SmbTree::send(NetBuf& request)
{
    codecOf(*getUser(false)).setTreeId(request, m_treeId);
    return getUser(true)->send(request);
}

void SmbTree::treeConnect()
{
    const std::string unc = m_params.getUNC(true);
    VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB treeConnect to %s using service %s.", unc.c_str(),
             m_params.getService().c_str());
    SmbPacket& codec = codecOf(*getUser(true));
    NetBuf request;
    NetBuf response;
    codec.treeConnect(request, m_params);
    pktExchange(request, response, false);
    codec.processTreeConnect(response, m_treeId);
    if (codec.treeRequiredEncryptData()) {
        VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB treeConnect requires data encryption");
        getUser(true)->setEncryptData();
    } else {
        VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB treeConnect DOES NOT require data encryption");
    }
    const std::shared_ptr<SmbServer> server = getUser(true)->getServer(false);
    if (server->needsNegotiateValidation())
        validateNegotiate(*server);
}

void SmbTree::validateNegotiate(SmbServer& server)
{
    auto& codec = static_cast<Smb3Packet&>(codecOf(*getUser(true)));
    NetBuf request;
    NetBuf response;
    codec.validateNegotiate(request, server.offer());
    try {
        pktExchange(request, response, false);
    } catch (const SMBException& e) {
        // A signed refusal: a server that does not validate negotiations.
        const auto status = static_cast<uint32_t>(e.rc());
        if (status == kStatusNotSupported || status == kStatusInvalidDeviceRequest || status == kStatusFileClosed) {
            VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB server does not validate the negotiation (0x%x)", status);
            server.negotiateValidated();
            return;
        }
        dropForValidation(server);
        throw;
    }
    // An answer that cannot be read counts as one that differs.
    bool matches = false;
    try {
        matches = codec.processValidateNegotiate(response);
    } catch (const std::exception& e) {
        VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB negotiate validation answer unreadable: %s", e.what());
    }
    if (!matches) {
        dropForValidation(server);
        static const char text[] =
            "SMB negotiate validation failed: the server's answer differs from its NEGOTIATE response.";
        throw SMBClientException(__FILE__, __LINE__, text, NEGOTIATE_MISMATCH);
    }
    VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB negotiation validated with server %s", m_params.server.c_str());
    server.negotiateValidated();
}

void SmbTree::dropForValidation(SmbServer& server)
{
    VEXO_LOG(treeChannel(), Logger::ERROR, "SMB negotiate validation failed for %s: dropping the connection",
             uncText().c_str());
    server.abortConnect();
}

void SmbTree::treeDisconnect()
{
    if (m_state <= 2)
        return;
    VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB treeDisconnect from tree %s using service %s.",
             m_params.getUNC(true).c_str(), m_params.getService().c_str());
    if (!m_user)
        return;
    SmbPacket& codec = codecOf(*m_user);
    NetBuf request;
    NetBuf response;
    codec.treeDisconnect(request, m_treeId);
    pktExchange(request, response, false);
    m_state = 2;
    m_treeId = 0;
}

void SmbTree::disconnect()
{
    try {
        treeDisconnect();
    } catch (const Base_Exception& e) {
        VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB tree disconnect failure: %s rc=%d (0x%x)", e.what(), e.rc(),
                 static_cast<unsigned>(e.rc()));
        m_state = 0;
        m_treeId = 0;
    }
}

void SmbTree::abortConnect()
{
    VEXO_LOG(treeChannel(), Logger::DEBUG, "SMB abort tree connect %s", uncText().c_str());
    m_state = 0;
    abortClients();
}

uint32_t SmbTree::getTreeId()
{
    return m_treeId;
}

void SmbTree::setTreeId(uint32_t treeId)
{
    m_treeId = treeId;
}

}  // namespace vexo
