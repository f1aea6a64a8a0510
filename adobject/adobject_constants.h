// File-scope constants shared by every unit that handles directory objects.
// All are constant-initialised (no per-unit copies, usable from any static
// initialiser); the SID and Oid, which need a constructor, are reached
// through functions that build them on first use.
#pragma once

#include <cstdint>
#include <string_view>

#include "wire/guid.h"

namespace vexo {

class SID;
class Oid;

inline constexpr std::string_view AD_TRUE = "TRUE";
inline constexpr std::string_view AD_FALSE = "FALSE";

// Paged-search markers of the directory cache.
inline constexpr std::string_view VEXO_CACHE_COOKIE = "vexoCacheCookie";
inline constexpr std::string_view LAST_PAGE = "LastPage";
inline constexpr std::string_view PAGING_INTERRUPTED = "PagingInterrupted";

// Names of the string-dictionary records of the directory cache.
inline constexpr std::string_view VEXO_DICTIONARY_VECTOR = "VEXO_DICTIONARY_VECTOR";
inline constexpr std::string_view VEXO_DICTIONARY_CHECKSUM = "VEXO_DICTIONARY_CHECKSUM";
inline constexpr std::string_view UNMAPPED_ATTR_PREFIX = "UNMAPPED_ATTR_PREFIX";

inline constexpr std::string_view UNDERSCORE = "_";
inline constexpr std::string_view SLASH = "/";

namespace adobject_detail {
constexpr uint8_t hexNibble(char c) {
    return c >= '0' && c <= '9' ? uint8_t(c - '0')
           : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
                                  : uint8_t(0);
}
// The 16 bytes of an extended-DN GUID text "<GUID=" + 32 hex digits + ">".
constexpr GuidBytes guidFromExtended(std::string_view text) {
    GuidBytes g{};
    for (int i = 0; i < 16; ++i)
        g.b[i] = uint8_t(hexNibble(text[6 + 2 * i]) << 4 | hexNibble(text[7 + 2 * i]));
    return g;
}
}  // namespace adobject_detail

// The three fixed marker GUIDs of the directory cache.
inline constexpr GuidBytes MARKER_GUID_1 =
    adobject_detail::guidFromExtended("<GUID=ffff0000ffff0000ffff5E91A3f70b62>");
inline constexpr GuidBytes MARKER_GUID_2 =
    adobject_detail::guidFromExtended("<GUID=ffff0000ffff0000ffff5E91B4e81c73>");
inline constexpr GuidBytes MARKER_GUID_3 =
    adobject_detail::guidFromExtended("<GUID=ffff0000ffff0000ffff0D1C7102A513>");

inline constexpr uint8_t ZERO_BYTES_16[16] = {};

inline constexpr int32_t AD_CONSTANT_INTS[12] = {0, 2, 5, 15, 11, 13, 7, 19, 83, 271, 1031, 1039};

// An empty SID and an empty Oid, built on first use.
const SID& emptySID();
const Oid& emptyOid();

}  // namespace vexo
