// DBStore: a store over a Berkeley DB B-tree file through the library's
// 1.85 interface (dbopen and the handle's get, put, del, seq, sync, close).
#include <db_185.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cache/dbstore.h"
#include "cache/dbstore_internal.h"
#include "cache/dbstore_verify.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

int openFlags(int mode)
{
    switch (mode) {
    case DB_MODE_WRITE:
        return O_RDWR | O_CREAT;
    case DB_MODE_CREATE:
        return O_RDWR | O_CREAT | O_TRUNC;
    default:
        return O_RDONLY;
    }
}

// What stands at a store's path before the library opens it.
struct Existing {
    long long size = 0;
    std::string refusal;  // why the store may not open it; empty: it may
};

// The library opens blocking and follows links: a FIFO at the path would
// hold the opening thread (and the store's mutex) for ever, and a link
// would have a writing mode change (or, in mode 2, empty) its target. The
// path is looked at without blocking and without following a link first.
Existing lookAt(const std::string& name, int mode)
{
    Existing existing;
    const int follow = mode == DB_MODE_WRITE || mode == DB_MODE_CREATE ? O_NOFOLLOW : 0;
    const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow));
    if (fd.get() < 0) {
        // Missing or unreadable: the library's open tells which.
        if (errno == ELOOP && follow != 0)
            existing.refusal = "a symbolic link";
        return existing;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        existing.refusal = "not a regular file";
        return existing;
    }
    existing.size = static_cast<long long>(st.st_size);
    return existing;
}

// The failure of open: a file the store cannot use shows in mode 1, where
// the caller can still replace it.
[[noreturn]] void refuseOpen(const std::string& name, int mode, int flags, const std::string& reason)
{
    char head[64];
    std::snprintf(head, sizeof head, ", %x): ", static_cast<unsigned>(flags));
    std::string text = "dbopen(" + name + head + reason;
    if (text.size() > DBSTORE_MESSAGE_LIMIT)
        text.resize(DBSTORE_MESSAGE_LIMIT);
    if (mode == DB_MODE_WRITE)
        throw BadDataException(__FILE__, __LINE__, text, -1);
    throw IOException(__FILE__, __LINE__, text, -1);
}

// The library reads the bytes during the call only.
DBT dbt(const DBData& data)
{
    DBT t;
    t.data = data.data;
    t.size = static_cast<size_t>(data.size);
    return t;
}

bool sameBytes(const DBT& a, const DBData& b)
{
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

// The library's get; a failure is logged as what (WARN, with the error).
int lookUp(DB* db, const DBData& key, DBT& value, const char* what)
{
    DBT k = dbt(key);
    errno = 0;
    const int result = db->get(db, &k, &value, 0);
    if (result == -1) {
        const int err = errno;
        if (LoggerPtr logger = dbstoreLogger(); logger && logger->isLevelEnabled(Logger::WARN))
            logger->logErrno(Logger::WARN, err, __FILE__, __LINE__, __func__, "%s", what);
    }
    return result;
}

// The first record; IOException failure + ": " + error when the library
// fails.
int seqFirst(DB* db, DBT& key, DBT& value, const char* failure)
{
    errno = 0;
    const int result = db->seq(db, &key, &value, R_FIRST);
    if (result == -1)
        throwStoreError(__FILE__, __LINE__, failure, errno, -1);
    return result;
}

}  // namespace

DBStore::~DBStore()
{
    try {
        close();
    } catch (...) {
        // A destructor may not throw; close raises nothing of its own.
    }
}

void DBStore::checkOpen() const
{
    if (m_db == nullptr)
        throwStoreClosed(__FILE__, __LINE__);
}

// The 1.85 interface promises that sync flag 1 writes the changed pages
// without forcing them to disk, but Berkeley DB 5.3 refuses flag 1 (EINVAL)
// and its flag 0 writes the pages and forces them (one fdatasync). Every
// change must reach the file, so each push pays for the data sync.
int DBStore::push()
{
    return m_db->sync(m_db, 0);
}

void DBStore::open(const std::string& name, int mode, int permissions)
{
    Lock lock(m_mutex);
    if (m_db != nullptr)
        return;
    const int flags = openFlags(mode);
    const Existing existing = lookAt(name, mode);
    if (!existing.refusal.empty())
        refuseOpen(name, mode, flags, existing.refusal);
    // A file the library is to read must prove sound first (mode 2 empties
    // it, and an empty one is new to the library).
    if (mode != DB_MODE_CREATE && existing.size > 0) {
        const StoreCheck check = checkStoreFile(name, storeCheckLimit(existing.size));
        // A check that could not be made keeps the file: the open fails
        // without the damaged file's road (no rebuild), and a later open
        // checks again.
        if (check.unchecked) {
            VEXO_LOG(dbstoreLogger(), Logger::WARN, "%s was not opened: it could not be checked (%s)", name.c_str(),
                     check.failure.c_str());
            throw IOException(__FILE__, __LINE__, "dbopen(" + name + "): not checked: " + check.failure, -1);
        }
        if (!check.sound())
            refuseOpen(name, mode, flags, "damaged: " + check.failure);
    }
    errno = 0;
    DB* db = dbopen(name.c_str(), flags, permissions, DB_BTREE, nullptr);
    if (db == nullptr) {
        const int err = errno;
        refuseOpen(name, mode, flags, errnoText(err));
    }
    routeLibraryDiagnostics(db->internal);
    m_db = db;
    ++m_generation;
    if (m_name != name)
        m_name = name;
    if (mode == DB_MODE_WRITE || mode == DB_MODE_CREATE)
        (void)push();
    listOpen();
}

void DBStore::close()
{
    Lock lock(m_mutex);
    if (m_db == nullptr)
        return;
    flush();
    (void)m_db->close(m_db);
    unlistOpen();
    m_db = nullptr;
    ++m_generation;
}

void DBStore::store(const DBData& key, const DBData& value, bool overwrite)
{
    Lock lock(m_mutex);
    checkOpen();
    DBT k = dbt(key);
    DBT v = dbt(value);
    errno = 0;
    const int result = m_db->put(m_db, &k, &v, overwrite ? 0 : R_NOOVERWRITE);
    if (result == 1)
        throw AlreadyException(__FILE__, __LINE__, "duplicated key", 0);
    if (result != 0)
        throwStoreError(__FILE__, __LINE__, "store", errno, result);
    errno = 0;
    const int pushed = push();
    if (pushed != 0)
        throwStoreError(__FILE__, __LINE__, "store", errno, pushed);
}

DBData DBStore::fetch(const DBData& key)
{
    Lock lock(m_mutex);
    checkOpen();
    DBT v{};
    if (lookUp(m_db, key, v, "fetch::DB->get()") == 0)
        return copyData(v.data, v.size);
    return {};
}

bool DBStore::exists(const DBData& key)
{
    Lock lock(m_mutex);
    checkOpen();
    DBT v{};
    // A failing library answers "present": the caller then reads the record
    // and learns more.
    return lookUp(m_db, key, v, "exists::DB->get()") != 1;
}

void DBStore::erase(const DBData& key)
{
    Lock lock(m_mutex);
    checkOpen();
    DBT k = dbt(key);
    errno = 0;
    // A failed delete left the record in the file: the caller must know, or
    // it goes on serving what it believes removed. An absent key (1) is no
    // failure.
    const int deleted = m_db->del(m_db, &k, 0);
    if (deleted == -1)
        throwStoreError(__FILE__, __LINE__, "erase", errno, -1);
    if (deleted == 0) {
        // A record under the handle's cursor is only marked deleted, and the
        // push would write the page in that state (which the library's own
        // verifier rejects). Every cursor user positions by key first, so
        // moving the cursor away is harmless.
        DBT first{};
        DBT value{};
        (void)m_db->seq(m_db, &first, &value, R_FIRST);
    }
    errno = 0;
    if (push() == -1)
        throwStoreError(__FILE__, __LINE__, "erase", errno, -1);
}

int DBStore::remove()
{
    close();
    return ::unlink(name().c_str());
}

void DBStore::sync()
{
    Lock lock(m_mutex);
    if (m_db == nullptr)
        return;
    (void)m_db->sync(m_db, 0);
}

std::shared_ptr<DBIterator> DBStore::getIterator()
{
    Lock lock(m_mutex);
    checkOpen();
    DBT k{};
    DBT v{};
    if (seqFirst(m_db, k, v, "dbiterator get first item") != 0)
        return std::make_shared<DBIterator>(DBData{}, DBData{}, m_db, this);
    DBBuffer keyCopy(copyData(k.data, k.size).data);
    DBData value = copyData(v.data, v.size);
    DBBuffer valueCopy(value.data);
    auto iterator = std::make_shared<DBIterator>(DBData{k.size, keyCopy.get()}, value, m_db, this);
    keyCopy.release();
    valueCopy.release();
    return iterator;
}

DBData DBStore::getFirstKey()
{
    Lock lock(m_mutex);
    checkOpen();
    DBT k{};
    DBT v{};
    if (seqFirst(m_db, k, v, "get first key") != 0)
        return {};
    return copyData(k.data, k.size);
}

DBData DBStore::getNextKey(const DBData& key)
{
    Lock lock(m_mutex);
    checkOpen();
    DBT k = dbt(key);
    DBT v{};
    errno = 0;
    int result = m_db->seq(m_db, &k, &v, R_CURSOR);
    if (result == -1)
        throwStoreError(__FILE__, __LINE__, "getNext key", errno, -1);
    if (result != 0)
        return {};
    // The cursor lands on the smallest key not below the given one: already
    // the next key when the given one was deleted meanwhile.
    if (sameBytes(k, key)) {
        errno = 0;
        result = m_db->seq(m_db, &k, &v, R_NEXT);
        if (result == -1)
            throwStoreError(__FILE__, __LINE__, "get next item", errno, -1);
        if (result != 0)
            return {};
    }
    return copyData(k.data, k.size);
}

DBIterator::DBIterator(DBData key, DBData value, ::__db* handle, DBStore* store)
    : m_key(key), m_value(value), m_handle(handle), m_store(store), m_dbStore(store),
      m_generation(store != nullptr ? store->generation() : 0)
{
}

DBIterator::DBIterator(DBData key, DBData value, DBStoreInterface* store) : m_key(key), m_value(value), m_store(store)
{
}

DBIterator::~DBIterator()
{
    std::free(m_key.data);
    std::free(m_value.data);
}

DBData DBIterator::key()
{
    if (!valid())
        throw IOException(__FILE__, __LINE__, "No Key", -1);
    return copyData(m_key.data, m_key.size);
}

DBData DBIterator::next()
{
    Lock lock(m_store->mutex());
    if (!valid())
        throw IOException(__FILE__, __LINE__, "No Item", -1);
    // The handle is gone once the store was closed (and a new one may stand
    // in its place after a reopen).
    if (m_dbStore == nullptr || m_dbStore->m_db == nullptr || m_dbStore->generation() != m_generation)
        throwStoreClosed(__FILE__, __LINE__);
    DB* db = m_handle;
    DBT k = dbt(m_key);
    DBT v{};
    errno = 0;
    int result = db->seq(db, &k, &v, R_CURSOR);
    if (result == -1)
        throwStoreError(__FILE__, __LINE__, "dbiterator set cursor failed", errno, -1);
    // Step only when the cursor stands on the current key: when that key was
    // deleted meanwhile, the cursor already stands on the following one.
    if (result == 0 && sameBytes(k, m_key)) {
        errno = 0;
        result = db->seq(db, &k, &v, R_NEXT);
        if (result == -1)
            throwStoreError(__FILE__, __LINE__, "dbiterator get next failed", errno, -1);
    }
    DBData nextKey{};
    DBData nextValue{};
    if (result == 0) {
        nextKey = copyData(k.data, k.size);
        DBBuffer keyGuard(nextKey.data);
        nextValue = copyData(v.data, v.size);
        keyGuard.release();
    }
    const DBData current = m_value;
    std::free(m_key.data);
    m_key = nextKey;
    m_value = nextValue;
    return current;
}

}  // namespace vexo
