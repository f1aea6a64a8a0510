// Helpers of the network check sandbox and peer tests: files written inside
// the sandbox, the configuration reloaded from them, socket addresses, and
// checks of log lines and DNS requests.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/lab.h"
#include "tests/support/sandbox.h"
#include "runtime/properties.h"

namespace vexo::test {

inline void putFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// The product configuration file with these lines, read afresh.
inline void useConfiguration(const std::string& lines) {
    ::mkdir("/etc/tolvenor", 0755);
    putFile(Properties::CONFIG_PATH, lines);
    Props(false, true);
}

// Runs `body` in a sandbox with a private network (only lo up), an empty
// resolv.conf and an empty configuration file.
inline void runInPrivateNetwork(const std::function<void()>& body) {
    Sandbox sandbox;
    sandbox.privateNetwork();
    sandbox.run([&] {
        putFile("/etc/resolv.conf", "");
        useConfiguration("");
        body();
    });
}

// An IPv4 socket address.
inline sockaddr_in socketAddress(const std::string& address, int port) {
    sockaddr_in out {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &out.sin_addr);
    return out;
}

// True when `line` is `prefix` followed by a number with exactly four
// decimals.
inline bool hasFourDecimals(const std::string& line, const std::string& prefix) {
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string number = line.substr(prefix.size());
    std::size_t dot = number.find('.');
    if (dot == std::string::npos || dot == 0 || number.size() != dot + 5) {
        return false;
    }
    for (std::size_t i = 0; i < number.size(); ++i) {
        if (i != dot && !std::isdigit(static_cast<unsigned char>(number[i]))) {
            return false;
        }
    }
    return true;
}

// Query type of a DNS request (0 when the bytes hold none).
inline int queryType(const LabRequest& request) {
    const std::vector<uint8_t>& b = request.bytes;
    std::size_t at = 12;
    while (at < b.size() && b[at] != 0) {
        at += 1 + b[at];
    }
    if (at + 2 >= b.size()) {
        return 0;
    }
    return (b[at + 1] << 8) | b[at + 2];
}

// The query name of a DNS request, dotted.
inline std::string queryName(const LabRequest& request) {
    const std::vector<uint8_t>& b = request.bytes;
    std::string name;
    for (std::size_t at = 12; at < b.size() && b[at] != 0; at += 1 + b[at]) {
        if (!name.empty()) {
            name += '.';
        }
        name.append(b.begin() + static_cast<long>(at) + 1,
                    b.begin() + static_cast<long>(std::min(b.size(), at + 1 + b[at])));
    }
    return name;
}

inline bool recursionDesired(const LabRequest& request) {
    return request.bytes.size() > 2 && (request.bytes[2] & 0x01) != 0;
}

}  // namespace vexo::test
