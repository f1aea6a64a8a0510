// The AIX and HP-UX extended user attributes: per-user settings of those
// platforms that zones carry and the cache keeps on user objects. Each
// entry ties the key used in zone extension and local-account data
// ("aix.maxage") to the cache attribute that holds the value ("_Maxage").
// Two process-wide tables, built on first use and then only read. On Linux
// the values are cached and inherited but enforced by nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

// A list attribute's separator: the text one value is split at, and
// whether empty pieces are kept.
struct schemaAttrSeparator {
    std::string separator;
    bool keepEmpty = false;
};

// One row of a zone schema's attribute table: where a cache attribute lives
// on an extension object. name is the directory attribute, or for a
// crammed row the keyword packed as "name:value" into "keywords" (a zone
// object's "description"); a fromTarget row lives packed in the target's own
// "postalAddress". Copies share the separator, which goes with the last.
struct ExtAttr {
    ExtAttr(std::string name, bool crammed, bool multiValued, bool fromTarget,
            std::unique_ptr<schemaAttrSeparator> separator = nullptr);

    std::string name;
    bool crammed;
    bool multiValued;
    bool fromTarget;
    std::shared_ptr<const schemaAttrSeparator> separator;
};

// Cache attribute -> row, ordered by bytes; a later write replaces a row.
using ExtAttrMap = std::map<std::string, ExtAttr>;

// Fill an empty table with the 88 AIX / 27 HP-UX user attributes.
void buildAixUserAttrTable(ExtAttrTable& table);
void buildHpuxUserAttrTable(ExtAttrTable& table);
// The eight rows of the AIX group extended attributes, in table.
void buildAixGroupAttrTable(ExtAttrTable& table);

// The process-wide tables: built once by the first user (a build that
// throws is tried again by the next), then kept to exit.
const ExtAttrTable& aixUserAttrTable();
const ExtAttrTable& hpuxUserAttrTable();
// The AIX group attributes (aix_group_attrs.cpp), built the same way.
const ExtAttrTable& aixGroupAttrTable();

}  // namespace vexo
