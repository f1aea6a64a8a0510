// NTLM target information: reading and extending its AV pairs.
#include "msrpc/ntlmssp_avpairs.h"

namespace vexo::ntlmssp {

namespace {

uint16_t le16At(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Calls visit(id, offset of the value, its length) for each whole pair
// before MsvAvEOL.
template <typename Visit>
void forEachPair(const std::string& info, Visit&& visit)
{
    size_t at = 0;
    while (at + 4 <= info.size()) {
        const uint16_t id = le16At(info, at);
        const uint16_t length = le16At(info, at + 2);
        if (id == AV_EOL || at + 4 + length > info.size())
            return;
        visit(id, at + 4, length);
        at += 4 + static_cast<size_t>(length);
    }
}

}  // namespace

void putLe(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool hasAvPair(const std::string& info, uint16_t id)
{
    bool found = false;
    forEachPair(info, [&](uint16_t pairId, size_t, uint16_t) { found = found || pairId == id; });
    return found;
}

std::string withMicFlag(const std::string& info)
{
    std::string out;
    bool flagged = false;
    forEachPair(info, [&](uint16_t id, size_t value, uint16_t length) {
        putLe(out, id, 2);
        putLe(out, length, 2);
        if (id == AV_FLAGS && length == 4 && !flagged) {
            const uint32_t flags = le16At(info, value) | static_cast<uint32_t>(le16At(info, value + 2)) << 16;
            putLe(out, flags | AV_FLAG_MIC, 4);
            flagged = true;
        } else {
            out.append(info, value, length);
        }
    });
    if (!flagged) {
        putLe(out, AV_FLAGS, 2);
        putLe(out, 4, 2);
        putLe(out, AV_FLAG_MIC, 4);
    }
    putLe(out, AV_EOL, 4);  // MsvAvEOL: id and length 0
    return out;
}

}  // namespace vexo::ntlmssp
