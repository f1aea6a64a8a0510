// Looking up every name of a long candidate list in a hashed map.
#pragma once

#include <array>
#include <cstddef>

namespace vexo {

// Calls use(it, found) for each iterator it of [first, last), in order, with
// the map entry keyed keyOf(*it) or nullptr. The results are those of find().
//
// With thousands of entries, one lookup waits on a chain of cache misses
// (bucket, node, key text) and the caller's read of the value adds one more;
// looked up one after the other, a sweep pays every chain in full. Here the
// items go in groups: the chains of a group are started together, as
// independent loads and prefetch hints, so their misses overlap. touch(value)
// names the part of a value the caller will read, to fetch it ahead too.
template <typename Map, typename It, typename KeyOf, typename Touch, typename Use>
void findEach(const Map& map, It first, It last, KeyOf keyOf, Touch touch, Use use)
{
    using LocalIt = typename Map::const_local_iterator;
    constexpr std::size_t kGroup = 32;
    std::array<It, kGroup> items;
    std::array<std::size_t, kGroup> buckets;
    std::array<const typename Map::value_type*, kGroup> heads;

    if (map.bucket_count() == 0) {
        for (; first != last; ++first)
            use(first, nullptr);
        return;
    }
    while (first != last) {
        std::size_t n = 0;
        for (; n < kGroup && first != last; ++first, ++n) {
            items[n] = first;
            buckets[n] = map.bucket(keyOf(*first));
        }
        // The first entry of each bucket: with a load factor of at most one,
        // most often the one asked for.
        for (std::size_t i = 0; i < n; ++i) {
            const LocalIt head = map.begin(buckets[i]);
            heads[i] = head == map.end(buckets[i]) ? nullptr : &*head;
            if (heads[i])
                __builtin_prefetch(heads[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (heads[i]) {
                __builtin_prefetch(heads[i]->first.data());
                touch(heads[i]->second);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto& key = keyOf(*items[i]);
            const typename Map::value_type* found = nullptr;
            for (LocalIt it = map.begin(buckets[i]); it != map.end(buckets[i]); ++it) {
                if (map.key_eq()(it->first, key)) {
                    found = &*it;
                    break;
                }
            }
            use(items[i], found);
        }
    }
}

}  // namespace vexo
