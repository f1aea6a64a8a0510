// The AIX and HP-UX extended user attributes: per-user settings of those
// platforms that zones carry and the cache keeps on user objects. Each
// entry ties the key used in zone extension and local-account data
// ("aix.maxage") to the cache attribute that holds the value ("_Maxage").
// Two process-wide tables, built on first use and then only read. On Linux
// the values are cached and inherited but enforced by nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexo {

enum ExtAttrKind : int32_t { Integer = 0, Boolean = 1, String = 2 };

inline constexpr const char* EXTATTR_NO_DEFAULT = "kiv_no_default";

struct ExtAttrDef {
    std::string key;
    std::string vexoName;
    int32_t kind = String;
    uint8_t multiValued = 0;
    uint8_t localOnly = 0;
    std::string defaultValue = EXTATTR_NO_DEFAULT;
};

// Ordered by the byte order of the keys ("aix.SYSTEM" before
// "aix.account_locked").
class ExtAttrTable {
public:
    // Each add replaces an entry of the same key.
    void addInt(const std::string& key, const std::string& vexoName, bool multiValued, bool localOnly);
    void addInt(const std::string& key, const std::string& vexoName, const std::string& defaultValue,
                bool multiValued, bool localOnly);
    void addBool(const std::string& key, const std::string& vexoName, bool localOnly);
    void addBool(const std::string& key, const std::string& vexoName, const std::string& defaultValue,
                 bool localOnly);
    void addString(const std::string& key, const std::string& vexoName, bool multiValued, bool localOnly);
    void addString(const std::string& key, const std::string& vexoName, const std::string& defaultValue,
                   bool multiValued, bool localOnly);

    // The cache attribute names in key order.
    std::vector<std::string> cacheNames() const;
    // The key of the first entry whose cache name is vexoName; "" when none.
    std::string keyOf(const std::string& vexoName) const;
    // NotFoundException "No such attribute '<key>'" when absent.
    const ExtAttrDef& entry(const std::string& key) const;

    std::size_t size() const noexcept { return m_entries.size(); }
    const std::map<std::string, ExtAttrDef>& entries() const noexcept { return m_entries; }

private:
    void add(ExtAttrDef def);
    std::map<std::string, ExtAttrDef> m_entries;
};

// Fill an empty table with the 88 AIX / 27 HP-UX user attributes.
void buildAixUserAttrTable(ExtAttrTable& table);
void buildHpuxUserAttrTable(ExtAttrTable& table);

// The process-wide tables: built once by the first user (a build that
// throws is tried again by the next), then kept to exit.
const ExtAttrTable& aixUserAttrTable();
const ExtAttrTable& hpuxUserAttrTable();

}  // namespace vexo
