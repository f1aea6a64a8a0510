// Network steps bounded by a time-out that report failures as numbers, not
// exceptions (channel "util.io.connectutil"). IPv4 only. Every wait is a
// poll(), so descriptors of 1024 and above are fine.
//
//   connectWithTimeout        0 | 62 (time-out) | the connection error, or
//                             errno (113 when errno is 0)
//   readWithTimeout           bytes read (0 at end) | -2 with errno 62 | -1
//   writeWithTimeout          bytes written | -2 with errno 62 | <0 with errno
//   CheckIPAliveWithTimeout   0 some port answered | 110 | an errno value
//   CheckGoodPort             the ports that accepted, in input order
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/time_util.h"  // deductFromTimeval, currentTimeSecs

namespace vexo {

// Clears (blocking) or sets the descriptor's O_NONBLOCK; failures ignored.
void setBlocking(int fd, bool blocking);
// "address:port" of the connected peer, "" when there is none.
std::string peerToString(int fd);

// Waits the whole seconds of *timeout only (0 without a record). On success
// the record is reduced by the time taken and the descriptor is blocking
// again; on failure it stays non-blocking (the caller closes it).
int connectWithTimeout(int fd, const struct sockaddr* addr, socklen_t length, struct timeval* timeout);
// One read once readable; the caller's record is never changed. No record:
// no limit.
int readWithTimeout(int fd, void* buffer, std::size_t length, const struct timeval* timeout);
// One write (send with MSG_NOSIGNAL on a socket) once writable; the time
// left is written back into the record.
int writeWithTimeout(int fd, const void* bytes, std::size_t length, struct timeval* timeout);

// Does the address answer on any of the ports? One poll decides; a refused
// port that answers first gives its error without waiting for the others.
int CheckIPAliveWithTimeout(const std::string& address, const std::vector<int>& ports,
                            const struct timeval* timeout);
// Which ports accept a connection within the time-out. A connect that fails
// at once empties the output.
void CheckGoodPort(const std::string& address, const std::vector<int>& ports, struct timeval timeout,
                   std::vector<int>& goodPorts);

}  // namespace vexo
