// The cache-operation flag word that every cached directory read takes (by
// const reference) and hands on to the object helpers. The caching binding
// reads the bits below; the others belong to the helpers and pass through.
#pragma once

#include <cstdint>

namespace vexo {

using CacheOps = uint32_t;

// Consult the cache before the directory.
inline constexpr CacheOps CACHE_OPS_READ = 0x001;
// Store what the directory answered (negative entries too).
inline constexpr CacheOps CACHE_OPS_WRITE = 0x002;
// Refresh a stale copy by asking only whether its uSNChanged moved.
inline constexpr CacheOps CACHE_OPS_USN_CHECK = 0x004;
// Search without a search marker.
inline constexpr CacheOps CACHE_OPS_NO_MARKER = 0x020;
// Answer from the cache alone (ignored while the no-cache mode is on).
inline constexpr CacheOps CACHE_OPS_CACHE_ONLY = 0x040;
// Prepare fetched objects with CACHE_OPS_PREPARE_FIXED instead of the
// caller's flags (ignored while the no-cache mode is on).
inline constexpr CacheOps CACHE_OPS_PREPARE_FIXED_SET = 0x080;
// Merge fetched objects with the plain helper's preserveCachedAttrs.
inline constexpr CacheOps CACHE_OPS_PRESERVE = 0x200;
// With CACHE_OPS_WRITE: read the union of all categories' attributes too.
inline constexpr CacheOps CACHE_OPS_WIDEN = 0x400;

// Read, write and USN check: ordinary lookups and the Binding interface.
inline constexpr CacheOps CACHE_OPS_DEFAULT = 0x007;
// The flags CACHE_OPS_PREPARE_FIXED_SET prepares with.
inline constexpr CacheOps CACHE_OPS_PREPARE_FIXED = 0x053;

}  // namespace vexo
