// tests/lab/kdcproxy.py on a free loopback port in front of a KDC: the
// first requests of one type are answered with a chosen KRB-ERROR.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/netenv.h"
#include "tests/support/source_dir.h"

namespace vexo::test {

inline int freeLoopbackPort()
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

class KdcProxy {
public:
    struct Refusal {
        const char* type = "tgs";  // "as", "tgs" or "any"
        int count = 0;
        int error = 0;
        std::string edataHex;  // empty: none
    };

    // details: each AS-REQ's line goes on with its padata types, encryption
    // types and addresses (tests/lab/kdcproxy.py --details).
    KdcProxy(const std::string& upstream, const Refusal& refusal, bool details = false)
        : port(freeLoopbackPort()), m_dir("kdcproxy")
    {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDir() + "/tests/lab/kdcproxy.py", "--address",
                                      "127.0.0.1",        "--port",   std::to_string(port),
                                      "--upstream",       upstream + ":88",
                                      "--type",           refusal.type,
                                      "--count",          std::to_string(refusal.count),
                                      "--error",          std::to_string(refusal.error),
                                      "--log",            m_dir.path() + "/requests.log"};
        if (!refusal.edataHex.empty()) {
            argv.push_back("--edata");
            argv.push_back(refusal.edataHex);
        }
        if (details)
            argv.push_back("--details");
        m_process.start(argv, m_dir.path() + "/proxy.log");
        if (!m_process.waitForLog("ready", std::chrono::seconds(10)))
            throw std::runtime_error("kdcproxy did not start: " + m_process.logTail());
    }
    KdcProxy(const std::string& upstream, int refusals, int error)
        : KdcProxy(upstream, Refusal{"tgs", refusals, error, ""})
    {
    }

    // One line per request: "<transport> <type> <refused|forwarded>".
    std::string requests() const
    {
        std::ifstream in(m_dir.path() + "/requests.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    const int port;

private:
    ScratchDir m_dir;
    ServerProcess m_process;
};

}  // namespace vexo::test
