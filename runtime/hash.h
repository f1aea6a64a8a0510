// MurmurHash2 (32-bit): the string hash of the attribute-name dictionary and
// of the logger registry. It lives at the bottom layer so both can use it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexo {

// The seed every caller of the core library passes.
inline constexpr uint32_t MURMUR_SEED = 0xdeadbeef;

// The published 32-bit MurmurHash2 (m 0x5bd1e995, r 24); blocks are read
// little-endian whatever the host order.
uint32_t murmurHash2(const void* key, uint32_t length, uint32_t seed);

inline uint32_t murmurHash2(std::string_view text, uint32_t seed = MURMUR_SEED) {
    return murmurHash2(text.data(), static_cast<uint32_t>(text.size()), seed);
}

}  // namespace vexo
