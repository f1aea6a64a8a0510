#include "msrpc/rpctransport.h"

#include <algorithm>

#include "msrpc/rpcerror.h"
#include "runtime/error_util.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbpacket.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "wire/netbuf.h"

namespace vexo {

RPCTransport::~RPCTransport() = default;

void RPCTransport::bind(const std::string&) {}

void RPCTransport::unbind() {}

uint16_t RPCTransport::getMaxXmitFragSize() const { return m_maxXmitFragSize; }

void RPCTransport::setMaxXmitFragSize(uint16_t size) { m_maxXmitFragSize = size; }

uint16_t RPCTransport::getMaxRecvFragSize() const { return m_maxRecvFragSize; }

void RPCTransport::setMaxRecvFragSize(uint16_t size) { m_maxRecvFragSize = size; }

SMBRPCTransport::SMBRPCTransport(std::shared_ptr<SMBClient> client) : m_client(std::move(client)) {}

SMBRPCTransport::~SMBRPCTransport() = default;

void SMBRPCTransport::connect(const std::string&) { m_client->reconnect(); }

void SMBRPCTransport::connect(const std::string&, uint16_t) { m_client->reconnect(); }

void SMBRPCTransport::close()
{
    if (m_fh)
        m_client->closeFile(m_fh);
    m_client->disconnect();
}

const std::shared_ptr<SmbFH>& SMBRPCTransport::requireHandle() const
{
    // The SMB client dereferences the handle: without one nothing is sent.
    if (!m_fh)
        raiseRpc(__FILE__, __LINE__, 0x8001FFFF, "SMBRPCTransport - no pipe handle");
    return m_fh;
}

void SMBRPCTransport::transact(NetBuf& request, NetBuf& response, uint16_t maxResponse)
{
    NetBuf reply;
    m_client->transaction(requireHandle(), request, reply, maxResponse);
    // The SMB reply's data (one PDU) becomes the caller's buffer.
    response.reset();
    const uint64_t n = reply.remaining();
    if (n != 0)
        response.putData(reply.cursor(), n);
    response.setCursor(0);
}

void SMBRPCTransport::write(NetBuf& buffer)
{
    buffer.setCursor(0);
    m_client->write(requireHandle(), 0, buffer);
}

void SMBRPCTransport::read(NetBuf& buffer)
{
    const std::shared_ptr<SmbFH>& handle = requireHandle();
    const std::shared_ptr<SmbPacket> codec = m_client->getTree(false)->getUser(false)->getServer(false)->codec();
    if (!codec)
        throw SMBClientException(__FILE__, __LINE__, "No SMB protocol negotiated", 10);
    // One read, one fragment: a limit beyond 64 KiB still leaves a whole
    // 64 KiB read (never only the low bits of the difference).
    const uint32_t limit = std::min<uint32_t>(codec->getMaxWriteSize(), MAX_READ_MESSAGE);
    const uint16_t size = static_cast<uint16_t>(limit > READ_OVERHEAD ? limit - READ_OVERHEAD : 0);
    m_maxRecvFragSize = size;
    m_client->read(handle, buffer, 0, size);
}

uint32_t SMBRPCTransport::protocolId() const { return PROTOCOL_NAMED_PIPE; }

std::string SMBRPCTransport::providerName() const { return "RPC over SMB"; }

void SMBRPCTransport::setPipeHandle(std::shared_ptr<SmbFH> handle) { m_fh = std::move(handle); }

void SMBRPCTransport::openPipe(const std::string& pipeName, NetBuf& request, NetBuf& response)
{
    m_client->reconnect();
    if (m_fh)
        m_client->closeFile(m_fh);
    m_fh = m_client->openFile(pipeName.c_str(), PIPE_DISPOSITION, 0, 0, 0, 0, 0, PIPE_SHARE, 0,
                              PIPE_IMPERSONATION);
    write(request);
    read(response);
}

}  // namespace vexo
