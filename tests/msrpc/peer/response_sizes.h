// The DCE/RPC responses of a capture, reassembled as the client takes them:
// the frag_lengths of one response's fragments, from its first fragment to
// its last, summed (the client has one call out at a time per connection,
// so a response's fragments follow one another on their TCP stream).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tshark.h"

namespace vexo::test {

inline std::vector<std::string> splitValues(const std::string& joined)
{
    std::vector<std::string> out;
    std::istringstream in(joined);
    for (std::string value; std::getline(in, value, ',');)
        out.push_back(value);
    return out;
}

// The size of every complete response, in the order they ended.
inline std::vector<uint64_t> responseSizes(TsharkCapture& wire)
{
    std::vector<uint64_t> sizes;
    std::map<std::string, uint64_t> open;  // tcp.stream -> bytes so far
    for (const auto& row :
         wire.fields({"tcp.stream", "dcerpc.pkt_type", "dcerpc.cn_flags", "dcerpc.cn_frag_len"}, "dcerpc")) {
        const std::vector<std::string> types = splitValues(row[1]);
        const std::vector<std::string> flags = splitValues(row[2]);
        const std::vector<std::string> lengths = splitValues(row[3]);
        for (size_t i = 0; i < types.size() && i < flags.size() && i < lengths.size(); ++i) {
            if (types[i] != "2")
                continue;
            const unsigned long flag = std::stoul(flags[i], nullptr, 0);
            uint64_t& sum = open[row[0]];
            if ((flag & 0x01) != 0)
                sum = 0;
            sum += std::stoull(lengths[i]);
            if ((flag & 0x02) != 0)
                sizes.push_back(sum);
        }
    }
    return sizes;
}

inline uint64_t largestResponse(TsharkCapture& wire)
{
    const std::vector<uint64_t> sizes = responseSizes(wire);
    return sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
}

}  // namespace vexo::test
