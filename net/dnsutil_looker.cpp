// The DNS query client: one exchange with one server over UDP or TCP.
#include "net/dnsutil_looker.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/time_util.h"
#include "net/dns_logger.h"

#include <cstdlib>
#include <vector>

namespace vexo {

namespace {

constexpr int SOCKET_STREAM = 1;
constexpr int SOCKET_DATAGRAM = 2;

[[noreturn]] void lookupTimedOut(uint16_t& status)
{
    status = NSLooker::STATUS_TIMEOUT;
    throw TimeoutException(__FILE__, __LINE__, "timeout during DNS lookup", 0);
}

}  // namespace

NSLooker::NSLooker(const std::string& serverAddress, int timeout, bool tcp)
    : useTcp(tcp), timeouts{timeout}, server(serverAddress)
{
    setTimeout(timeout);
}

NSLooker::NSLooker(const std::string& serverAddress, const std::vector<std::string>& texts, bool tcp)
    : useTcp(tcp), server(serverAddress)
{
    int first = 0;
    for (const std::string& text : texts) {
        const int value = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
        timeouts.push_back(value);
        if (first == 0)
            first = value;
    }
    setTimeout(first);
}

NSLooker::~NSLooker() = default;

void NSLooker::setTimeout(int seconds)
{
    socket.connectTimeout = seconds;
    socket.setSendTimeout(seconds);
    socket.setRecvTimeout(seconds);
}

void NSLooker::setTcp(bool tcp)
{
    if (tcp != useTcp)
        socket.disconnect();
    useTcp = tcp;
}

int NSLooker::readExact(NetBuf& buffer, int count)
{
    std::vector<uint8_t> piece(socket.recvBufSize);
    int done = 0;
    while (done < count) {
        const int want = std::min<int>(count - done, static_cast<int>(piece.size()));
        socket.recv(static_cast<void*>(piece.data()), static_cast<std::size_t>(want));
        buffer.putData(piece.data(), static_cast<uint64_t>(want));
        done += want;
    }
    return count;
}

std::shared_ptr<NetBuf> NSLooker::frame(const std::shared_ptr<NetBuf>& query) const
{
    auto framed = std::make_shared<NetBuf>();
    framed->reset();
    framed->setByteOrder(0);
    framed->putUint16(static_cast<uint16_t>(query->size()));
    framed->putData(query->start(), query->size());
    return framed;
}

std::shared_ptr<NetBuf> NSLooker::receiveTcp()
{
    return readDnsTcpFrame([this](NetBuf& into, int count) { readExact(into, count); });
}

std::shared_ptr<NetBuf> readDnsTcpFrame(const std::function<void(NetBuf& into, int count)>& read)
{
    NetBuf prefix;
    read(prefix, 2);
    const uint8_t* bytes = prefix.start();
    const int length = (bytes[0] << 8) | bytes[1];
    auto reply = std::make_shared<NetBuf>();
    reply->setByteOrder(0);
    read(*reply, length);
    return reply;
}

DnsMessagePtr acceptDnsReply(const std::shared_ptr<NetBuf>& reply, uint16_t queryId)
{
    reply->setCursor(0);
    auto decoded = std::make_shared<DnsMessage>(reply);
    VEXO_LOG(detail::dnsLogger(), Logger::TRACE, "txid out:%x in:%x\n", queryId, decoded->id);
    return decoded->id == queryId ? decoded : nullptr;
}

DnsMessagePtr NSLooker::exchange(DnsMessage& message)
{
    const LoggerPtr logger = detail::dnsLogger();
    status = STATUS_NONE;
    if (socket.isClosed()) {
        NetAddr target;
        target.init(NetAddr::IPV4, server + ":53");
        socket.connect(target, useTcp ? SOCKET_STREAM : SOCKET_DATAGRAM);
    }
    const std::size_t attempts = timeouts.size();
    const char* transport = useTcp ? "tcp" : "udp";
    VEXO_LOG(logger, Logger::TRACE, "NSLooker::exchange %s (%d)\n", transport, static_cast<int>(attempts));
    if (attempts == 0)
        lookupTimedOut(status);

    std::size_t attempt = 0;
    for (;;) {
        const int timeout = timeouts[attempt];
        setTimeout(timeout);
        std::shared_ptr<NetBuf> query = message.toNetBuf();
        const uint16_t queryId = message.id;
        if (useTcp)
            query = frame(query);
        VEXO_LOG(logger, Logger::TRACE, "DNS packet to %s (%s=%ds) txid:%x\n", socket.address.toString().c_str(),
                 transport, timeout, queryId);
        socket.send(*query);
        // One attempt's time-out bounds its whole wait, however many stray
        // datagrams arrive meanwhile.
        const double deadline = currentTimeSecs() + timeout;
        bool resend = false;
        while (!resend) {
            std::shared_ptr<NetBuf> reply;
            if (useTcp) {
                reply = receiveTcp();
            } else {
                reply = std::make_shared<NetBuf>();
                reply->setByteOrder(0);
                try {
                    socket.recvUntil(*reply, deadline);
                } catch (const TimeoutException&) {
                    if (++attempt < attempts) {
                        resend = true;
                        continue;
                    }
                    lookupTimedOut(status);
                }
                // Any datagram ends the attempts: a wrong ID is never
                // answered by a resend.
                attempt = attempts;
            }
            if (DnsMessagePtr decoded = acceptDnsReply(reply, queryId)) {
                status = decoded->rcode;
                return decoded;
            }
        }
    }
}

}  // namespace vexo
