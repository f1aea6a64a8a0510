// A persistent map from a text key to a 16-byte object GUID: one Berkeley DB
// B-tree file "/var/tolvenor/<name>.idx" per index, records of the key's
// bytes (no terminator) to the GUID's 16 bytes.
//
// Storage failures never reach the callers of get, put, erase, clear or
// size: the index deletes its file, keeps nothing from then on and switches
// the whole directory cache off (NoCacheMode). The next put after caching is
// enabled again brings the index back, empty.
//
// Every operation but first, next and getIterator holds the store's
// recursive mutex for its whole run. Lock order: the store's mutex, then the
// NoCacheMode mutex, then the open-store list mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cache/dbstore.h"
#include "wire/guid.h"

namespace vexo {

class GuidIndex {
public:
    // Opens (or creates, mode 0600) the index file; a file the library cannot
    // read is replaced by an empty one. While caching is disabled nothing is
    // opened: the index starts in no-cache mode.
    explicit GuidIndex(const std::string& name);
    virtual ~GuidIndex();
    GuidIndex(const GuidIndex&) = delete;
    GuidIndex& operator=(const GuidIndex&) = delete;

    // The GUID under key; the null GUID when absent or in no-cache mode. A
    // record whose value is not 16 bytes long is dropped and counts as absent.
    Guid get(const std::string& key);
    // Stores guid under key, replacing an earlier value.
    void put(const std::string& key, const Guid& guid);
    // Removes key (a missing key is no error).
    virtual void erase(const std::string& key);
    // Empties the index by re-creating its file.
    virtual void clear();
    virtual std::shared_ptr<DBIterator> getIterator();
    // Number of records (a walk over all of them); 0 in no-cache mode.
    virtual int32_t size();

    // The first key and its GUID; atEnd when there is none.
    Guid first(std::string& keyOut, bool& atEnd);
    // The key after key and its GUID; atEnd after the last.
    Guid next(const std::string& key, std::string& keyOut, bool& atEnd);

    // Brings an index out of no-cache mode, empty, once caching is enabled.
    void recover();
    // Closes and deletes the file and switches caching off.
    void nocache();

    const std::string& path() const noexcept { return m_path; }
    // The store's recursive mutex, which every operation above holds: a
    // caller may hold it across several of them.
    Mutex& storeMutex() const { return m_store.mutex(); }

private:
    DBStore m_store;
    std::string m_path;
    bool m_nocache = true;
};

}  // namespace vexo
