// What the sandbox tests share: a private /var with "/var/tolvenor", GUIDs,
// and the keys of an index file as db5.3_dump reads them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cache/support/bdb_tools.h"
#include "tests/support/sandbox.h"
#include "wire/guid.h"

namespace vexo::test {

inline const Guid G1("0102030405060708090a0b0c0d0e0f10");
inline const Guid G2("1112131415161718191a1b1c1d1e1f20");
inline const Guid G3("2122232425262728292a2b2c2d2e2f30");

inline Sandbox tolvenor()
{
    Sandbox sandbox;
    sandbox.seedDir("/var/tolvenor", 0755);
    return sandbox;
}

// The keys of the file as bytes, in file order; every value must be 16
// bytes long.
inline std::vector<std::string> keysOf(const std::string& path)
{
    const BdbDump dump = bdbDump(path);
    EXPECT_EQ(dump.exitCode, 0) << path;
    std::vector<std::string> keys;
    for (const auto& record : dump.records) {
        keys.push_back(bytesOfHex(record.first));
        EXPECT_EQ(record.second.size(), 32U) << keys.back();
    }
    return keys;
}

}  // namespace vexo::test
