// The DNS client's socket: the two receives of a DNS exchange.
#include "net/dnsutil_looker.h"

#include "net/connectutil.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "runtime/string_util.h"

#include <cerrno>
#include <cmath>
#include <vector>

namespace vexo {

BsdSocket::BsdSocket() { setPayloadTrace(true); }

BsdSocket::~BsdSocket() = default;

int BsdSocket::recv(NetBuf& buffer)
{
    return recvUntil(buffer, currentTimeSecs() + recvTimeout);
}

int BsdSocket::recvUntil(NetBuf& buffer, double deadline)
{
    if (fd == -1)
        throw NetIFException(__FILE__, __LINE__, "BSDSockets::recv - The socket is not connected!!", 107);
    std::vector<uint8_t> area(recvBufSize);
    int result;
    for (;;) {
        double left = deadline - currentTimeSecs();
        if (left < 0)
            left = 0;
        struct timeval timeout;
        timeout.tv_sec = static_cast<time_t>(left);
        timeout.tv_usec = static_cast<suseconds_t>(std::lround((left - std::floor(left)) * 1e6));
        if (timeout.tv_usec >= 1000000) {
            timeout.tv_sec += 1;
            timeout.tv_usec -= 1000000;
        }
        result = readWithTimeout(fd, area.data(), area.size(), &timeout);
        if (!(result == -1 && errno == EINTR))
            break;
    }
    if (result == -2)
        throw TimeoutException(__FILE__, __LINE__, "timeout during receive", -2);
    if (result <= 0)
        throw NetIFException(__FILE__, __LINE__,
                             stringPrintf("BSDSockets::recv - Failed to received data from the socket (ret=%d)!!",
                                          result),
                             result);
    tracePayload("BsdSocket::recv", area.data(), static_cast<std::size_t>(result));
    buffer.putData(area.data(), static_cast<uint64_t>(result));
    return result;
}

int BsdSocket::recv(void* bytes, std::size_t length)
{
    auto* at = static_cast<uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < length)
        done += static_cast<std::size_t>(BSDSockets::recv(at + done, length - done));
    return static_cast<int>(length);
}

}  // namespace vexo
