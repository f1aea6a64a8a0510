// An in-memory key/value store for the cache's tests and fuzz target: the
// records of a store file without the file, in the library's key order
// (bytes, unsigned, shorter first). Switches make it behave like a damaged
// or failing store: keys that cycle, a walk that fails, an encrypted store,
// a mode 2 that keeps the records or refuses the file.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "cache/dbstore.h"
#include "runtime/error_util.h"

namespace vexo::test {

inline DBData copyOf(const std::string& bytes)
{
    void* p = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (p == nullptr)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    return DBData{bytes.size(), p};
}

inline std::string bytesOf(const DBData& data)
{
    return data.data == nullptr ? std::string() : std::string(static_cast<const char*>(data.data), data.size);
}

class MemoryStore : public DBStoreInterface {
public:
    using Records = std::map<std::string, std::string>;

    Records records;
    bool isOpen = false;
    // After the last key the walk starts again at the first (a cycle in a
    // damaged B-tree); iterators stop after cycleCap steps so that a walk
    // without a limit still ends.
    bool cycleKeys = false;
    long cycleCap = 100000;
    // getNextKey raises IOException once this many keys were stepped over
    // (-1: never).
    long failNextKeyAfter = -1;
    bool reportEncrypted = false;
    // Mode 2 keeps the records (a store that cannot empty its file), or
    // refuses the file as damaged.
    bool keepInMode2 = false;
    bool refuseMode2 = false;

    ~MemoryStore() override = default;

    void open(const std::string& name, int mode, int) override
    {
        Lock lock(mutex());
        if (isOpen)
            return;
        if (mode == DB_MODE_CREATE && refuseMode2)
            throw BadDataException(__FILE__, __LINE__, "dbopen(" + name + ", 242): Invalid argument", -1);
        if (mode == DB_MODE_CREATE && !keepInMode2)
            records.clear();
        isOpen = true;
        m_name = name;
    }
    void close() override
    {
        Lock lock(mutex());
        isOpen = false;
    }
    void store(const DBData& key, const DBData& value, bool overwrite) override
    {
        Lock lock(mutex());
        checkOpen();
        auto [it, added] = records.try_emplace(bytesOf(key), bytesOf(value));
        if (!added && !overwrite)
            throw AlreadyException(__FILE__, __LINE__, "duplicated key", 0);
        it->second = bytesOf(value);
    }
    DBData fetch(const DBData& key) override
    {
        Lock lock(mutex());
        checkOpen();
        auto it = records.find(bytesOf(key));
        return it == records.end() ? DBData{} : copyOf(it->second);
    }
    bool encrypted() override { return reportEncrypted; }
    bool exists(const DBData& key) override
    {
        Lock lock(mutex());
        checkOpen();
        return records.count(bytesOf(key)) != 0;
    }
    void erase(const DBData& key) override
    {
        Lock lock(mutex());
        checkOpen();
        records.erase(bytesOf(key));
    }
    int remove() override
    {
        close();
        return 0;
    }
    void sync() override {}
    std::shared_ptr<DBIterator> getIterator() override;
    DBData getFirstKey() override
    {
        Lock lock(mutex());
        checkOpen();
        return records.empty() ? DBData{} : copyOf(records.begin()->first);
    }
    DBData getNextKey(const DBData& key) override
    {
        Lock lock(mutex());
        checkOpen();
        if (failNextKeyAfter >= 0 && m_steps++ >= failNextKeyAfter)
            throw IOException(__FILE__, __LINE__, "get next item: Input/output error", -1);
        auto it = records.upper_bound(bytesOf(key));
        if (it == records.end()) {
            if (!cycleKeys || records.empty())
                return {};
            it = records.begin();
        }
        return copyOf(it->first);
    }

    // The next record after key in the walk, or end.
    Records::const_iterator after(const std::string& key) const
    {
        auto it = records.upper_bound(key);
        if (it == records.end() && cycleKeys)
            it = records.begin();
        return it;
    }

    void checkOpen() const
    {
        if (!isOpen)
            throw IOException(__FILE__, __LINE__, "database is closed.  Probably due to shutdown signal.", -1);
    }

private:
    long m_steps = 0;
};

class MemoryIterator : public DBIterator {
public:
    MemoryIterator(MemoryStore& store, DBData key, DBData value) : DBIterator(key, value, &store), m_memory(store) {}

    DBData next() override
    {
        Lock lock(m_memory.mutex());
        if (!valid())
            throw IOException(__FILE__, __LINE__, "No Item", -1);
        m_memory.checkOpen();
        const DBData current = m_value;
        const std::string key = bytesOf(m_key);
        std::free(m_key.data);
        m_key = DBData{};
        m_value = DBData{};
        auto it = m_memory.after(key);
        if (it != m_memory.records.end() && ++m_steps < m_memory.cycleCap) {
            m_key = copyOf(it->first);
            m_value = copyOf(it->second);
        }
        return current;
    }

private:
    MemoryStore& m_memory;
    long m_steps = 0;
};

inline std::shared_ptr<DBIterator> MemoryStore::getIterator()
{
    Lock lock(mutex());
    checkOpen();
    if (records.empty())
        return std::make_shared<MemoryIterator>(*this, DBData{}, DBData{});
    return std::make_shared<MemoryIterator>(*this, copyOf(records.begin()->first), copyOf(records.begin()->second));
}

}  // namespace vexo::test
