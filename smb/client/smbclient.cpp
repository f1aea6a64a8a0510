#include "smb/client/smbclient.h"

#include <algorithm>
#include <cstdio>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbpacket.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

std::string upperDomain(const char* domain)
{
    std::string text = domain != nullptr ? domain : "";
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return text;
}

std::string handleTextOf(const std::shared_ptr<SmbFH>& handle)
{
    return handle ? handle->handleText() : std::string("0");
}

}  // namespace

SMBClient::SMBClient(const char* domain, const std::string& uncPath, const char* service, const char* credCache,
                     krb5_dc_locator_fn dcLocator, krb5_gic_fn gicCallback, std::shared_ptr<void> gicData,
                     krb5_gic_copy_fn gicCopy, krb5_gic_free_fn gicFree)
{
    m_params.domain = upperDomain(domain);
    m_params.setUNC(uncPath);
    if (service != nullptr)
        m_params.service = service;
    if (credCache != nullptr)
        m_params.credCache = credCache;
    m_params.dcLocator = dcLocator;
    m_params.gicCallback = gicCallback;
    m_params.gicData = std::move(gicData);
    m_params.gicCopy = gicCopy;
    m_params.gicFree = gicFree;
}

SMBClient::SMBClient(const char* domain, const std::string& server, const std::string& share, const char* service,
                     const char* credCache, krb5_dc_locator_fn dcLocator, krb5_gic_fn gicCallback,
                     std::shared_ptr<void> gicData, krb5_gic_copy_fn gicCopy, krb5_gic_free_fn gicFree)
{
    m_params.domain = upperDomain(domain);
    m_params.server = server;
    m_params.share = share;
    if (service != nullptr)
        m_params.service = service;
    if (credCache != nullptr)
        m_params.credCache = credCache;
    m_params.dcLocator = dcLocator;
    m_params.gicCallback = gicCallback;
    m_params.gicData = std::move(gicData);
    m_params.gicCopy = gicCopy;
    m_params.gicFree = gicFree;
}

SMBClient::~SMBClient()
{
    try {
        disconnect();
    } catch (const std::exception& e) {
        VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB client disconnect failure: %s", e.what());
    }
    {
        Lock guard(m_handleMutex);
        m_handles.clear();
    }
    // Handles that callers still hold keep the tree: its later aborts must
    // not reach this client.
    if (m_tree)
        m_tree->removeClient(this);
}

void SMBClient::pktExchange(NetBuf& request, NetBuf& response, bool fragment)
{
    getTree(true)->pktExchange(request, response, fragment);
}

int SMBClient::send(NetBuf& request)
{
    return getTree(true)->send(request);
}

void SMBClient::connect()
{
    getTree(true)->connect();
}

void SMBClient::disconnect()
{
    if (m_tree && m_tree->isConnected())
        m_tree->disconnect();
}

void SMBClient::abortConnect()
{
    // Called while another failure travels: never raises.
    VEXO_LOG(detail::clientChannel(), Logger::DEBUG, "SMB abort connect %s", m_params.getTreeName(false).c_str());
}

std::shared_ptr<SmbTree> SMBClient::getTree(bool reconnect)
{
    if (!m_tree) {
        m_tree = std::make_shared<SmbTree>(m_params);
        m_tree->addClient(this);
        m_tree->connect();
    } else if (reconnect && !m_tree->isConnected()) {
        m_tree->connect();
    }
    return m_tree;
}

void SMBClient::reconnect()
{
    getTree(true)->connect();
}

std::shared_ptr<SmbPacket> SMBClient::codec()
{
    std::shared_ptr<SmbPacket> packet = getTree(true)->getUser(false)->getServer(false)->codec();
    if (!packet)
        throw SMBClientException(__FILE__, __LINE__, "No SMB protocol negotiated", 10);
    return packet;
}

void SMBClient::doPktExchange(NetBuf& request, NetBuf& response, bool recover)
{
    try {
        pktExchange(request, response, false);
        return;
    } catch (const Base_Exception& e) {
        if (!recover) {
            abortConnect();
            throw;
        }
        VEXO_LOG(detail::clientChannel(), Logger::INFO,
                 "SMBClient::doPktExchange - Attempting connection recovery: %s rc=%d (0x%x)", e.what(), e.rc(),
                 static_cast<unsigned>(e.rc()));
    }
    getTree(true);
    response.reset();
    pktExchange(request, response, false);
}

std::shared_ptr<SmbFH> SMBClient::openFile(const char* fileName, uint32_t disposition, uint32_t mode,
                                           uint32_t desiredAccess, uint32_t rootFID, uint32_t createFlags,
                                           uint32_t createOptions, uint32_t shareAccess, uint32_t fileAttrs,
                                           uint32_t impersonation)
{
    const std::shared_ptr<SmbTree> tree = getTree(true);
    auto handle = std::make_shared<SmbFH>(tree, fileName, disposition, mode, desiredAccess, rootFID, createFlags,
                                          createOptions, shareAccess, fileAttrs, impersonation);
    handle->open();
    Lock guard(m_handleMutex);
    m_handles.push_back(handle);
    return handle;
}

std::shared_ptr<SmbFH> SMBClient::openPrintFile(const char* fileName)
{
    const std::shared_ptr<SmbTree> tree = getTree(true);
    auto handle = std::make_shared<SmbFH>(tree, fileName, 2, 0, 0x00120116, 0, 0, 0, 0, 0, 2);
    handle->setPrint();
    handle->open();
    Lock guard(m_handleMutex);
    m_handles.push_back(handle);
    return handle;
}

void SMBClient::closeFile(const std::shared_ptr<SmbFH>& handle)
{
    if (!handle)
        return;
    Lock guard(m_handleMutex);
    m_handles.remove(handle);
    handle->close();
}

std::size_t SMBClient::openHandleCount()
{
    Lock guard(m_handleMutex);
    return m_handles.size();
}

uint64_t SMBClient::read(const std::shared_ptr<SmbFH>& handle, NetBuf& out, uint64_t offset, int64_t size)
{
    const std::shared_ptr<SmbPacket> packet = codec();
    uint32_t requestSize = packet->getMaxReadSize();
    VEXO_LOG(detail::clientChannel(), Logger::TRACE,
             "SMBClient::read: SMB ReadAndX to file handle=%s at offset=%llu with size=%lld requestsize=%u.\n",
             handleTextOf(handle).c_str(), static_cast<unsigned long long>(offset), static_cast<long long>(size),
             requestSize);
    if (size > 0 && requestSize == 0)
        throw SMBClientException(__FILE__, __LINE__, "SMBClient::read: the server allows no reads", 5);
    uint64_t total = 0;
    int64_t remaining = size;
    NetBuf request;
    NetBuf response;
    while (remaining > 0) {
        if (static_cast<uint64_t>(remaining) < requestSize)
            requestSize = static_cast<uint32_t>(remaining);
        request.reset();
        packet->read(request, *handle, offset, requestSize);
        VEXO_LOG(detail::clientChannel(), Logger::TRACE,
                 "SMBClient::read: ReadAndX requestSize=%u  offset=%llu  (size=%lld)...\n", requestSize,
                 static_cast<unsigned long long>(offset), static_cast<long long>(remaining));
        doPktExchange(request, response, false);
        const uint64_t outSize = out.size();
        const uint32_t outCursor = out.cursorOffset();
        uint32_t received = 0;
        packet->processRead(response, out, received);
        if (received > requestSize) {
            // Bytes nobody asked for: never the caller's data.
            out.setCursor(0);
            out.setSize(outSize);
            out.setCursor(outCursor);
            char text[128];
            std::snprintf(text, sizeof(text), "SMBClient::read: the server returned %u bytes for a read of %u",
                          received, requestSize);
            throw SMBClientException(__FILE__, __LINE__, text, 3);
        }
        VEXO_LOG(detail::clientChannel(), Logger::TRACE,
                 "SMBClient::read: ReadAndX got dataReceived=%u  dataLenLow=%u  (requestSize=%u)\n", received, 0u,
                 requestSize);
        remaining -= received;
        total += received;
        offset += received;
        if (received < requestSize)
            break;
    }
    out.setCursor(0);
    VEXO_LOG(detail::clientChannel(), Logger::TRACE, "SMBClient::read: return %llu bytes received\n",
             static_cast<unsigned long long>(total));
    return total;
}

void SMBClient::write(const std::shared_ptr<SmbFH>& handle, uint64_t offset, NetBuf& data)
{
    VEXO_LOG(detail::clientChannel(), Logger::TRACE, "Performing SMB write to file handle %s at offset %llu.\n",
             handleTextOf(handle).c_str(), static_cast<unsigned long long>(offset));
    data.setCursor(0);
    const boost::shared_ptr<NetBuf> flat = data.flatten();
    uint64_t remaining = flat->size();
    if (remaining == 0)
        return;
    const std::shared_ptr<SmbPacket> packet = codec();
    uint32_t chunk = packet->getMaxWriteSize();
    if (chunk == 0)
        throw SMBClientException(__FILE__, __LINE__, "SMBClient::write: the server allows no writes", 5);
    const uint8_t* next = flat->start();
    NetBuf request;
    NetBuf response;
    while (remaining > 0) {
        if (remaining < chunk)
            chunk = static_cast<uint32_t>(remaining);
        request.reset();
        response.reset();
        packet->write(request, *handle, next, chunk, offset);
        doPktExchange(request, response, false);
        uint32_t written = 0;
        packet->processWrite(response, written);
        if (written < chunk) {
            char text[160];
            std::snprintf(text, sizeof(text), "SMBClient::write: short write (%u of %u bytes at offset %llu)",
                          written, chunk, static_cast<unsigned long long>(offset));
            throw SMBClientException(__FILE__, __LINE__, text, 5);
        }
        remaining -= chunk;
        VEXO_LOG(detail::clientChannel(), Logger::DEBUG,
                 "SMBClient::write: writeSize=%u offset=%llu (remain=%llu)...\n", chunk,
                 static_cast<unsigned long long>(offset), static_cast<unsigned long long>(remaining));
        offset += chunk;
        next += chunk;
    }
}

void SMBClient::transaction(const std::shared_ptr<SmbFH>& pipe, NetBuf& requestData, NetBuf& response,
                            uint16_t maxResponse)
{
    VEXO_LOG(detail::clientChannel(), Logger::TRACE,
             "SMBClient::transaction - Doing SMB/SMB2 transaction using file handle %s ..... \n",
             handleTextOf(pipe).c_str());
    const std::shared_ptr<SmbPacket> packet = codec();
    uint32_t maximum = maxResponse;
    if (maximum == 0)
        maximum = std::min<uint32_t>(packet->getMaxReadSize(), 0xFFFF);
    NetBuf request;
    packet->transactPipe(request, *pipe, requestData, maximum);
    try {
        doPktExchange(request, response, false);
    } catch (...) {
        request.unlink();
        throw;
    }
    request.unlink();
    packet->processTransactPipe(response);
}

}  // namespace vexo
