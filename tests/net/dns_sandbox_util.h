// Helpers of the DNS client's sandbox tests: a private network for the
// body, reply-server scenarios made from the codec fixtures, and queries
// read back from the wire.
#pragma once

#include "tests/support/source_dir.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <string>

namespace vexo::test {

// Runs the body in a sandbox of its own with only lo up.
inline void inPrivateNetworkSandbox(const std::function<void()>& body)
{
    Sandbox sandbox;
    sandbox.privateNetwork();
    sandbox.run(body);
}

// A capture that records every packet from its return on.
inline std::unique_ptr<TsharkCapture> settledCapture(const std::string& filter)
{
    return std::make_unique<TsharkCapture>(filter);
}

// A UDP reply-server scenario answering every query with the bytes of a
// fixture of tests/fixtures/dns/, the query's ID copied in.
inline std::string fixtureScenario(const std::string& fixture, const std::string& transport = "udp")
{
    const std::filesystem::path path =
        std::filesystem::path(test::sourceDir()) / "tests" / "fixtures" / "dns" / fixture;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (const unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    std::string scenario = "{\"transport\": \"" + transport + "\", \"port\": 53, \"reply_hex\": \"" + hex +
                           "\", \"copy\": [{\"from\": 0, \"length\": 2, \"to\": 0}]";
    if (transport == "tcp")
        scenario += ", \"length_prefix\": true";
    return scenario + "}";
}

}  // namespace vexo::test
