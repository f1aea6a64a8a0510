// The reader front of the authorization store (channel "kq.interface"):
// whether authorization data are in force, and every question the rest of
// the system asks of the store, each answered on a pooled query-engine
// connection while the process-wide store lock keeps queries apart from
// the replacement or removal of the store file.
//
// Lock order: storeLock before poolMutex; the pool mutex is held only to
// take, return or drop readers. loaderMutex (samloader_load.cpp) is never
// held together with storeLock.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "adobject/adobject.h"
#include "kq/kqdatareader.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/mutex.h"
#include "runtime/rwlock.h"

namespace vexo::sam {

using NameSet = std::set<std::string>;

// Holds a mutex for its scope whatever the process's thread count (Lock
// does nothing before the runtime's first thread; the store's callers may
// run on threads of their own).
class HeldMutex {
public:
    explicit HeldMutex(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~HeldMutex() { m_mutex.unlock(); }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    Mutex& m_mutex;
};

// Queries read, reloads and deletions write.
extern ReaderWriterLock storeLock;
// Guards the pool of readers.
extern Mutex poolMutex;

// One pooled reader: a query engine over its own read-only connection to
// the live store.
class SamReader {
public:
    // Upgrades the caller's read hold (guard) to a write hold, then opens
    // the store. Without a file: NotFoundException "kq.cache does not
    // exists" (-1) unless create, which loads a new store first.
    SamReader(ReaderLock& guard, bool create);
    SamReader(const SamReader&) = delete;
    SamReader& operator=(const SamReader&) = delete;

    // The pool's last reader, or a new one.
    static boost::shared_ptr<SamReader> GetReader(ReaderLock& guard, bool create);
    // Back into the pool while at most four are pooled; dropped otherwise.
    static void ReleaseReader(const boost::shared_ptr<SamReader>& reader);
    // Drops every pooled reader. The caller holds storeLock for writing.
    static void Reload();
    static void InternalReload();
    static size_t PoolSize();

    void setUser(ADObject& user);
    void setLocalUser(const std::string& name, const std::string& uid, const std::string& gid);
    bool pamAppOk(const std::string& application);
    bool isSandBoxed(bool requireRsh);
    int64_t nextCutoff();
    boost::shared_ptr<ADObjectListImpl> getRolesForUser();
    void getAssignments(NameSet& groups, NameSet& users, NameSet& localGroups, bool& allUsers, bool visibleOnly);
    void getAssignmentsForLocal(NameSet& localGroups, NameSet& userNames, NameSet& uids, bool& allLocalUsers,
                                bool visibleOnly);
    bool getSysRights(int& rights, bool& visible, bool useSummary);
    bool getAlwaysPermitLoginRAs(NameSet& userNames, NameSet& uids, NameSet& localGroups, bool& allLocalUsers);
    bool getDBTime(int64_t& time);
    boost::shared_ptr<Sqlite::Statement> statement(int row);

private:
    boost::shared_ptr<KQDataReader> m_reader;
};

// Public queries: each answers its "not enabled" value without touching
// the store when Enabled() is false; failures of the engine reach the
// caller (the reader is then dropped, not pooled).
bool PamAppOk(ADObject& user, const std::string& application, bool flag);
boost::shared_ptr<ADObjectListImpl> GetRolesForUser(ADObject& user);
boost::shared_ptr<ADObjectListImpl> GetRolesForUser(const std::string& name, const std::string& uid,
                                                    const std::string& gid);
void GetAssignmentsForLocal(NameSet& localGroups, NameSet& userNames, NameSet& uids, bool& allLocalUsers,
                            bool visibleOnly);
bool GetSysRights(const std::string& name, const std::string& uid, const std::string& gid, uint32_t& rights,
                  bool& visible, bool useSummary);
bool GetAlwaysPermitLoginRAs(NameSet& userNames, NameSet& uids, NameSet& localGroups, bool& allLocalUsers);
// The store's recorded time; false without a store (never loads one).
bool GetDBTime(int64_t& time);
// The front's information block.
std::string GetStoreInfo();

// The last answer a completed store test gave, for Enabled() when the test
// cannot be made: 1 enabled, 0 disabled, -1 none yet.
int lastStoreTestAnswer();
void resetStoreTestAnswer();

}  // namespace vexo::sam
