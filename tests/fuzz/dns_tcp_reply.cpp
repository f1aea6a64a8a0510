// fuzz-depends: vexo
// Bytes as what a DNS server sends back: the first two are the query's ID,
// the rest the TCP stream, read frame by frame (two-byte length, message)
// as the query client reads it, each frame decoded and taken or passed
// over by its ID until one is taken or the stream ends; the whole rest is
// also tried as one UDP datagram. Only the library's exceptions may come
// out; a frame is never longer than its length says.
#include "net/dnsutil_codec.h"
#include "net/dnsutil_looker.h"
#include "runtime/error_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// The stream as the socket gives it: exactly the asked bytes, or the
// closed-connection failure when fewer are left.
class StreamBytes {
public:
    StreamBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void read(vexo::NetBuf& into, int count)
    {
        if (count < 0 || static_cast<size_t>(count) > m_size - m_used)
            throw vexo::IOException(__FILE__, __LINE__, "closed by the peer", 103);
        into.putData(m_data + m_used, static_cast<uint64_t>(count));
        m_used += static_cast<size_t>(count);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_used = 0;
};

void takeReply(const vexo::DnsMessagePtr& reply)
{
    try {
        (void)vexo::Hostent::fromAnswers(*reply);
    } catch (const VEXOException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 2)
        return 0;
    const uint16_t queryId = static_cast<uint16_t>((data[0] << 8) | data[1]);
    data += 2;
    size -= 2;

    StreamBytes stream(data, size);
    for (;;) {
        std::shared_ptr<NetBuf> frame;
        try {
            frame = readDnsTcpFrame([&stream](NetBuf& into, int count) { stream.read(into, count); });
        } catch (const VEXOException&) {
            break;
        }
        if (frame->size() > 0xFFFF)
            __builtin_trap();
        DnsMessagePtr reply;
        try {
            reply = acceptDnsReply(frame, queryId);
        } catch (const VEXOException&) {
            break;  // the exchange passes a decoding failure on
        }
        if (reply) {
            if (reply->id != queryId)
                __builtin_trap();
            takeReply(reply);
            break;
        }
    }

    auto datagram = std::make_shared<NetBuf>();
    datagram->setByteOrder(0);
    datagram->putData(data, size);
    try {
        if (DnsMessagePtr reply = acceptDnsReply(datagram, queryId))
            takeReply(reply);
    } catch (const VEXOException&) {
    }
    return 0;
}
