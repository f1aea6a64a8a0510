// Key/value store files: the abstract store, its Berkeley DB B-tree
// implementation (the library's 1.85 dbopen interface), the cursor, the
// process-wide list of open stores and the diagnostic dumps of open stores.
//
// Keys and values travel as DBData: every DBData a store or an iterator
// hands out is a fresh malloc'd copy that the receiver frees (DBBuffer owns
// one). A store never keeps a pointer to a caller's bytes.
//
// Each store has its own recursive mutex, held for the whole of each
// operation. Lock order: a store's mutex, then the open-store list mutex.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/no_destructor.h"

// The library's database handle (db_185.h); only the store's sources see it.
struct __db;

namespace vexo {

// A key or value: size bytes at data, or no item when data is null.
struct DBData {
    uint64_t size = 0;
    void* data = nullptr;
};

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
// Owner of a DBData's buffer.
using DBBuffer = std::unique_ptr<void, FreeDeleter>;

class DBIterator;
class DBStore;

// Open modes.
inline constexpr int DB_MODE_READ = 0;    // read only
inline constexpr int DB_MODE_WRITE = 1;   // read and write, create when missing
inline constexpr int DB_MODE_CREATE = 2;  // read and write, create, empty an existing file

class DBStoreInterface {
public:
    DBStoreInterface() = default;
    DBStoreInterface(const DBStoreInterface&) = delete;
    DBStoreInterface& operator=(const DBStoreInterface&) = delete;

    virtual void open(const std::string& name, int mode, int permissions) = 0;
    virtual void close() = 0;
    virtual void store(const DBData& key, const DBData& value, bool overwrite) = 0;
    virtual DBData fetch(const DBData& key) = 0;
    virtual void flush() {}
    virtual bool encrypted() { return false; }
    virtual bool exists(const DBData& key) = 0;
    virtual void erase(const DBData& key) = 0;
    virtual int remove() = 0;
    virtual void sync() = 0;
    virtual std::shared_ptr<DBIterator> getIterator() = 0;
    virtual ~DBStoreInterface();
    virtual DBData getFirstKey() = 0;
    virtual DBData getNextKey(const DBData& key) = 0;
    virtual Mutex& mutex() const { return m_mutex; }

    // The file name of the last successful open (read under the mutex).
    std::string name() const;

    // Copy of the open-store list, in open order, taken under its mutex.
    // Stores are never destroyed while listed.
    static std::vector<DBStoreInterface*> openStores();

protected:
    // Append to / remove every entry of this store from the open list.
    void listOpen();
    void unlistOpen();
    // The first listed store of that name, or null.
    static DBStoreInterface* findListed(const std::string& name);

    std::string m_name;
    mutable Mutex m_mutex;

    // The stores that are open now, in the order they were opened.
    static NoDestructor<std::list<DBStoreInterface*>> m_openList;
};

// A store over a Berkeley DB B-tree file.
class DBStore : public DBStoreInterface {
public:
    DBStore() = default;
    ~DBStore() override;

    // Mode 0, 1 or 2 (any other as 0); permissions for a created file.
    // Failure: BadDataException in mode 1, IOException otherwise.
    void open(const std::string& name, int mode, int permissions) override;
    void close() override;
    // AlreadyException "duplicated key" when the key exists and overwrite is
    // false.
    void store(const DBData& key, const DBData& value, bool overwrite) override;
    // No item when absent; a library failure is logged and gives no item.
    DBData fetch(const DBData& key) override;
    // A library failure is logged and answers true.
    bool exists(const DBData& key) override;
    // An absent key is silent; a failing delete raises IOException.
    void erase(const DBData& key) override;
    // close, then delete the file; the deletion's result.
    int remove() override;
    void sync() override;
    std::shared_ptr<DBIterator> getIterator() override;
    DBData getFirstKey() override;
    // The key after the given one (also when that one was deleted meanwhile);
    // no item after the last.
    DBData getNextKey(const DBData& key) override;

    // The first listed store of that name, or null.
    static DBStoreInterface* getDB(const std::string& name);
    // Closes every open store; never raises a library error.
    static void closeAll();
    static void flushAll();

    // Changes at every open and close: an iterator made before holds a
    // handle that may be gone.
    uint64_t generation() const noexcept { return m_generation; }
    bool isOpen() const noexcept { return m_db != nullptr; }

private:
    friend class DBIterator;

    void checkOpen() const;
    // Writes the changed pages into the file (see dbstore_bdb.cpp).
    int push();

    ::__db* m_db = nullptr;
    uint64_t m_generation = 0;
};

// Cursor over a store's records in key order. One thread at a time.
class DBIterator {
public:
    // Over a DBStore: key and value are the current record's copies, which
    // the iterator takes; no key: past the end.
    DBIterator(DBData key, DBData value, ::__db* handle, DBStore* store);

    // A copy of the current key; IOException "No Key" past the end.
    virtual DBData key();
    // Hands over the current value and moves on; IOException "No Item" past
    // the end, the closed-store IOException when the store was closed.
    virtual DBData next();
    virtual ~DBIterator();
    DBIterator(const DBIterator&) = delete;
    DBIterator& operator=(const DBIterator&) = delete;

    bool valid() const noexcept { return m_key.data != nullptr; }

protected:
    // For iterators of other stores, which provide next() themselves.
    DBIterator(DBData key, DBData value, DBStoreInterface* store);

    DBData m_key;
    DBData m_value;
    ::__db* m_handle = nullptr;
    DBStoreInterface* m_store;

private:
    DBStore* m_dbStore = nullptr;
    uint64_t m_generation = 0;
};

// Diagnostic dumps of open stores. A store whose file name contains ".idx"
// is read as a GUID index (text keys, GUID values), any other as an object
// cache (GUID keys, serialised objects).

// Every record of the store (nothing for null); quiet writes nothing but
// still reads every object. Failures: an error line on out and
// BadDataException with the caught text and code.
void dumpOneDB(std::ostream& out, DBStoreInterface* store, bool quiet);
// The record of one key ("<GUID=...>;..." or the key's own bytes); an index
// entry is followed into the caches "/var/tolvenor/dc.cache" and
// "/var/tolvenor/gc.cache". Failures reach the caller.
void dumpKeyOneDB(std::ostream& out, DBStoreInterface* store, const std::string& key);
// The store of that name, or every open store for the empty name.
void dumpDB(std::ostream& out, const std::string& name, bool quiet);
void dumpKeyDB(std::ostream& out, const std::string& name, const std::string& key);

}  // namespace vexo
