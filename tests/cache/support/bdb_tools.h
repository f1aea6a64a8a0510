// The files the store writes, read back by Berkeley DB's own utilities:
// db5.3_dump (records as hexadecimal, in key order) and db5.3_verify.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/string_util.h"
#include "tests/support/netenv.h"

namespace vexo::test {

struct BdbDump {
    int exitCode = -1;
    // Key and value of each record as lower-case hexadecimal, in file order.
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const auto& record : records)
            out.push_back(record.first);
        return out;
    }
};

inline BdbDump bdbDump(const std::string& path)
{
    BdbDump dump;
    const ToolResult result = runTool({"db5.3_dump", path}, "", false);
    dump.exitCode = result.exitCode;
    std::istringstream lines(result.output);
    std::string line;
    bool inData = false;
    std::vector<std::string> items;
    while (std::getline(lines, line)) {
        if (line == "HEADER=END") {
            inData = true;
            continue;
        }
        if (line == "DATA=END")
            break;
        if (inData && !line.empty() && line[0] == ' ')
            items.push_back(line.substr(1));
    }
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        dump.records.emplace_back(items[i], items[i + 1]);
    return dump;
}

inline int bdbVerify(const std::string& path)
{
    return runTool({"db5.3_verify", "-q", path}, "", false).exitCode;
}

// Bytes as lower-case hexadecimal.
inline std::string hexOf(const std::string& bytes) { return hexEncode(bytes); }

// Hexadecimal text back to bytes.
inline std::string bytesOfHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace vexo::test
