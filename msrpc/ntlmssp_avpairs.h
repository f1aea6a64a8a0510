// The AV-pair list of an NTLM CHALLENGE's target information, as far as
// the initiator reads and extends it: whether a pair is present, and the
// list it sends back in its NTLMv2 blob with the MIC bit of MsvAvFlags set.
#pragma once

#include <cstdint>
#include <string>

namespace vexo::ntlmssp {

constexpr uint16_t AV_EOL = 0;
constexpr uint16_t AV_FLAGS = 6;
constexpr uint16_t AV_TIMESTAMP = 7;
// MsvAvFlags: the AUTHENTICATE message carries a MIC.
constexpr uint32_t AV_FLAG_MIC = 0x00000002;

// True when the list holds a pair with that id before its end (a list cut
// short, or without MsvAvEOL, holds only the whole pairs read).
bool hasAvPair(const std::string& info, uint16_t id);

// Appends the low `bytes` bytes of v, least significant first (every
// number of the NTLM messages).
void putLe(std::string& out, uint64_t v, int bytes);

// The list with MsvAvFlags' MIC bit set: the existing value or'ed, or a new
// pair placed before MsvAvEOL (which ends the result in every case).
std::string withMicFlag(const std::string& info);

}  // namespace vexo::ntlmssp
