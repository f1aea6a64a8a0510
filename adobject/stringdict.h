// The attribute-name dictionary: a fixed, versioned list of attribute names
// and common values whose positions are the codes of the serialised directory
// object. The current version has two views: currentDict (exact names) and
// currentDictLower (names in lower case, for case-blind lookups that come
// back with the canonical spelling). Each is built once, by whichever thread
// first asks, so a program that never codes an attribute name never pays
// for the tables.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/hash.h"

namespace vexo {

using DictStrings = std::vector<std::string>;

struct DictHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return murmurHash2(key, MURMUR_SEED); }
};

// One version's strings, built on first use and kept for the process.
// Constant-initialised, so a static initialiser anywhere may use it.
class DictList {
public:
    using Builder = DictStrings* (*)();
    constexpr explicit DictList(Builder builder) : m_builder(builder) {}
    DictList(const DictList&) = delete;
    DictList& operator=(const DictList&) = delete;

    const DictStrings& strings() const;

private:
    Builder m_builder;
    mutable std::once_flag m_once;
    mutable DictStrings* m_strings = nullptr;
};

// Map from string (or its ASCII lower-case form) to position, filled in
// position order so that a later position wins a clash.
class DictMap {
public:
    using Table = std::unordered_map<std::string, int, DictHash, std::equal_to<>>;
    constexpr DictMap(const DictList& list, bool lower) : m_list(&list), m_lower(lower) {}
    DictMap(const DictMap&) = delete;
    DictMap& operator=(const DictMap&) = delete;

    const Table& table() const;
    // Position of the key, -1 when absent or when the map is empty.
    int find(std::string_view key) const;
    std::size_t size() const { return table().size(); }
    std::size_t bucketCount() const { return table().bucket_count(); }

private:
    const DictList* m_list;
    bool m_lower;
    mutable std::once_flag m_once;
    mutable Table* m_table = nullptr;
};

// A view of one dictionary version through one of its maps. Owns nothing.
class StringArray {
public:
    constexpr StringArray(const DictMap* map, const DictList* strings, int32_t size)
        : m_map(map), m_strings(strings), m_size(size) {}
    virtual ~StringArray() = default;

    // Position of the text, -1 when absent or when the map is empty.
    int find(const std::string& text) const;
    int find(std::string_view text) const;
    // The string at a position; a shared empty string when out of range.
    const std::string& at(int position) const;
    int32_t size() const noexcept { return m_size; }

    const DictMap* m_map;
    const DictList* m_strings;
    int32_t m_size;
};

extern StringArray currentDict;
extern StringArray currentDictLower;

int currentDictChecksum();
int oldDictChecksum();
const DictStrings& currentDictStrings();
const DictStrings& oldDictStrings();
const DictMap& currentDictMap();
const DictMap& currentDictLowerMap();
const DictMap& oldDictMap();

// The previous version by its checksum; any other checksum raises
// NotFoundException "Old Map not found".
const DictStrings& oldDictStringsFor(int checksum);
const DictMap& oldDictMapFor(int checksum);

// Checksum recorded for a version number text; NotFoundException
// "versionNum is empty" or "CheckSum not found".
int checksumForVersion(const std::string& versionNum);

// The version table, on standard output or the given stream.
void dumpDictVersions();
void dumpDictVersions(std::ostream& os);

}  // namespace vexo
