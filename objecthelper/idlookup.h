// The walk over a helper's two GUID indexes (Unix id -> GUID, name ->
// GUID) that the Unix-identity lookups and the user and group enumerations
// use: start at the first key, step key by key, skip keys that are not Unix
// names when walking by name, and answer the cached object of each key.
// Channel "base.objecthelper.user" (users and groups alike).
#pragma once

#include <cstdint>
#include <string>

#include "adobject/adobject.h"
#include "wire/guid.h"

namespace vexo {

class GuidIndex;

// The two index questions the Unix-identity lookups ask. An interface of
// its own with no out-of-line member, so a caller's type checks need nothing
// of the walks below (and of the index files behind them).
class IDIndexQuery {
public:
    // The GUID under the id as unsigned decimal text; null when absent.
    virtual Guid indexOfId(uint32_t id) = 0;
    // The GUID of a login name.
    virtual Guid indexOf(const std::string& name) = 0;

protected:
    IDIndexQuery() = default;
    IDIndexQuery(const IDIndexQuery&) = default;
    IDIndexQuery& operator=(const IDIndexQuery&) = default;
    ~IDIndexQuery() = default;
};

class IDLookUp : public IDIndexQuery {
public:
    IDLookUp() = default;
    IDLookUp(const IDLookUp&) = delete;
    IDLookUp& operator=(const IDLookUp&) = delete;

    // A name-index key is a Unix name (not one of the helper's AD-name keys).
    virtual bool isUnixNameKey(const std::string& key) = 0;
    Guid indexOfId(uint32_t id) override;
    Guid indexOf(const std::string& name) override = 0;
    // Walks: the cached object of the first / next key (keyOut: its key); a
    // null handle at the end. Keys whose object is not in the agent's
    // cache are skipped; without an agent the walk is empty.
    virtual ADObject getFirstById(std::string& keyOut);
    virtual ADObject getNextById(const std::string& key, std::string& keyOut);
    virtual ADObject getFirstByName(std::string& keyOut);
    virtual ADObject getNextByName(const std::string& key, std::string& keyOut);
    virtual ~IDLookUp();

protected:
    ADObject getFirst(GuidIndex& index, std::string& keyOut, bool unixOnly);
    ADObject getNext(GuidIndex& index, const std::string& key, std::string& keyOut, bool unixOnly);

    // The deriving helper's two indexes (not owned; they outlive every
    // helper). Opened on first use.
    virtual GuidIndex& idIndex() = 0;
    virtual GuidIndex& nameIndex() = 0;

    // The category word of the deriving helper ("Person", "Group").
    std::string m_lookupCategory;
};

}  // namespace vexo
