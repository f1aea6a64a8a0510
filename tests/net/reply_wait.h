// A reply server's request log, read once it holds what the test expects.
// The server logs a datagram when it gets round to reading it and a TCP
// connection when it ends; on a busy machine that can be well after the
// client is done, and for a silent server the log is the only trace.
//
//   EXPECT_EQ(vexo::test::requestsAtLeast(server, 1).size(), 1u);
#pragma once

#include "tests/support/replyserver.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace vexo::test {

// read(), polled until it gives at least `count` entries or `limit` has
// passed; then its last answer.
inline std::vector<LabRequest> waitForLog(const std::function<std::vector<LabRequest>()>& read, std::size_t count,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<LabRequest> found = read();
    while (found.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = read();
    }
    return found;
}

inline std::vector<LabRequest> requestsAtLeast(const ReplyServer& server, std::size_t count)
{
    return waitForLog([&server] { return server.requests(); }, count);
}

}  // namespace vexo::test
