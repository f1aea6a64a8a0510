#include "msrpc/rpcsec.h"

#include <cstring>

#include "runtime/log.h"
#include "wire/netbuf.h"

namespace vexo {

RpcSec::~RpcSec()
{
    if (!m_sessKey.empty())
        explicit_bzero(m_sessKey.data(), m_sessKey.size());
}

int32_t RpcSec::initBindContext(NetBuf& token)
{
    token.setCursor(0);
    if (m_bindState == 0) {
        m_bindState = 1;
        return BIND_SEND_BIND;
    }
    if (m_bindState == 1)
        m_bindState = 2;
    return BIND_DONE;
}

void RpcSec::encode(NetBuf&) {}

void RpcSec::decode(NetBuf&) {}

uint32_t RpcSec::authHdrSize() const { return 0; }

uint32_t RpcSec::authSize() const { return 0; }

uint32_t RpcSec::padFragSize(uint32_t n) const { return n; }

std::string RpcSec::providerName() const { return "No Authentication"; }

int32_t RpcSec::getRpcSecType() const { return m_type; }

void RpcSec::putTrailer(NetBuf& buf, int32_t type, uint8_t level, uint8_t pad)
{
    buf.putUint8(static_cast<uint8_t>(type));
    buf.putUint8(level);
    buf.putUint8(pad);
    buf.putUint8(0);
    buf.putUint32(CONTEXT_ID);
}

SecTrailer RpcSec::getTrailer(NetBuf& buf)
{
    SecTrailer t;
    t.authType = buf.getUint8();
    t.authLevel = buf.getUint8();
    t.padLength = buf.getUint8();
    t.reserved = buf.getUint8();
    t.contextId = buf.getUint32();
    return t;
}

uint8_t RpcSec::padTo8(NetBuf& pdu)
{
    const uint32_t size = static_cast<uint32_t>(pdu.size());
    const uint8_t pad = static_cast<uint8_t>((8 - size % 8) % 8);
    pdu.setCursor(size);
    pdu.putFill(0, pad);
    return pad;
}

void RpcSec::traceBuffer(const char* title, const NetBuf& buf)
{
    const LoggerPtr log = getLogger("smb.rpc.rpcsec");
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->hexData(Logger::TRACE, title, buf.start(), buf.size());
}

}  // namespace vexo
