// The lab's reply server (tests/lab/replyserver.py) run by a test on a
// loopback address, e.g. a DNS server that stays silent, answers with
// another ID or splits its TCP reply. Scenarios: a name from
// tests/lab/scenarios/ or the JSON text itself (see tests/lab/README.md).
//
//   vexo::test::ReplyServer silent("dns-silent");          // 127.x.y.z:53/udp
//   ... query silent.address() ...
//   auto reqs = silent.requests();                         // what arrived
//   vexo::test::ReplyServer tcp(R"({"transport": "tcp", "port": 53, "mode": "hang"})");
#pragma once

#include "tests/support/lab.h"
#include "tests/support/netenv.h"

#include <string>
#include <vector>

namespace vexo::test {

class ReplyServer {
public:
    // `scenario`: a ready-made name ("dns-silent") or JSON text (starting
    // with '{'). port 0 and transport "" take the scenario's. Returns once
    // the server is bound.
    explicit ReplyServer(const std::string& scenario, std::string address = randomLoopbackAddress(), int port = 0,
                         const std::string& transport = "");
    ~ReplyServer();
    ReplyServer(const ReplyServer&) = delete;
    ReplyServer& operator=(const ReplyServer&) = delete;

    const std::string& address() const { return m_address; }
    // Every request so far, in arrival order (time, transport, source,
    // bytes; empty bytes for a TCP connection that sent nothing).
    std::vector<LabRequest> requests() const;
    void stop();

private:
    std::string m_address;
    ScratchDir m_dir;
    ServerProcess m_process;
};

}  // namespace vexo::test
