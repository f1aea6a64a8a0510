// The pool of readers and the readers' operations.
#include "kq/samreader.h"

#include <unistd.h>

#include "kq/kqcache.h"
#include "kq/samloader.h"
#include "kq/samreader_log.h"
#include "localacct/account_store.h"
#include "localacct/apu_list.h"
#include "net/dnscache.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

namespace vexo::sam {

// Readers hold this shared for a whole query, and whoever replaces the store file holds it
// exclusively, so no query sees the file change beneath it.
ReaderWriterLock storeLock;
Mutex poolMutex;

namespace {

// Created on first use. Touch the list only with poolMutex held, since the function itself takes
// no lock.
std::list<boost::shared_ptr<SamReader>>& pool()
{
    static std::list<boost::shared_ptr<SamReader>> readers;
    return readers;
}

// A reader over the live store. A file that cannot be opened, holds
// anything but the store's own tables and indexes, or fails the reader's
// first statements (a file torn by a power cut opens, SQLite reads lazily)
// gives no reader: such a store counts as missing.
boost::shared_ptr<KQDataReader> openLiveReader()
{
    boost::shared_ptr<KQCache> db = KQCache::Open(kKQCachePath, KQCache::READONLY);
    db->requireStoreObjects();
    // The hierarchical flag is sampled here, when the reader is opened, and handed over as a plain
    // value.
    return boost::make_shared<KQDataReader>(ZoneHierarchy::instance().hierarchical.load(),
                                            boost::static_pointer_cast<Sqlite::DB>(db), false);
}

}  // namespace

const LoggerPtr& interfaceLogger()
{
    static const LoggerPtr logger = getLogger("kq.interface");
    return logger;
}

SamReader::SamReader(ReaderLock& guard, bool create)
{
    // Another thread may have made the store while this one waited for the write hold, so the open
    // is tried first and a load follows only if it fails.
    guard.upgrade();
    try {
        m_reader = openLiveReader();
    } catch (const std::exception& e) {
        m_reader.reset();
        // A file that exists but cannot be read is worth a warning; a missing one is an ordinary
        // case and stays silent here.
        if (::access(kKQCachePath, F_OK) == 0)
            VEXO_LOG(interfaceLogger(), Logger::WARN, "kq cache %s cannot be read: %s", kKQCachePath,
                     trim(e.what()).c_str());
    }
    bool made = false;
    if (!m_reader) {
        if (!create)
            throw NotFoundException(__FILE__, __LINE__, "kq.cache does not exists", -1);
        VEXO_LOG(interfaceLogger(), Logger::INFO, "Could not open database %s. Will make new one \n", kKQCachePath);
        // A load may ask the front itself (a query from a binding), so it
        // runs without the store lock; the pool is emptied and the file
        // opened under the write lock taken back.
        storeLock.writeUnlock();
        try {
            ForceLoad();
        } catch (...) {
            // The write hold is taken back before the exception leaves, because the caller's guard
            // still counts on a hold to release.
            storeLock.writeLock();
            throw;
        }
        storeLock.writeLock();
        // Other threads may have pooled readers on the previous file while the lock was free. They
        // must go, or later queries would be answered from the replaced store. If the open that
        // follows fails, its exception goes straight to the caller.
        InternalReload();
        m_reader = openLiveReader();
        made = true;
    }
    if (made) {
        LocalRoleAssignments holders;
        // Asks through this object's own engine: the public query would go for storeLock, which
        // this thread already holds. A false answer leaves the users file as it is.
        if (getAlwaysPermitLoginRAs(holders.users, holders.uids, holders.groups, holders.allLocals))
            UpdateAlwaysPermitLoginUsersFile(&holders);
    }
}

boost::shared_ptr<SamReader> SamReader::GetReader(ReaderLock& guard, bool create)
{
    boost::shared_ptr<SamReader> reader;
    {
        // The mutex covers only the list access. Constructing a reader waits for the write hold,
        // and threads with a read hold need poolMutex to return their readers, so keeping it
        // during construction could block both sides. InternalReload takes it as well.
        HeldMutex held(poolMutex);
        auto& readers = pool();
        VEXO_LOG(interfaceLogger(), Logger::TRACE, "samreader GetReader : %ld", static_cast<long>(readers.size()));
        if (!readers.empty()) {
            reader = readers.back();
            readers.pop_back();
        }
    }
    if (!reader) {
        VEXO_LOG(interfaceLogger(), Logger::TRACE, "%s", "samreader GetReader get new");
        reader = boost::make_shared<SamReader>(guard, create);
    }
    // Pooled and new readers alike start each use with a fresh budget, so one query's consumption
    // does not carry over to the next.
    reader->m_reader->resetBudget();
    return reader;
}

void SamReader::ReleaseReader(const boost::shared_ptr<SamReader>& reader)
{
    HeldMutex held(poolMutex);
    auto& readers = pool();
    VEXO_LOG(interfaceLogger(), Logger::TRACE, "samreader ReleaseReader : %ld", static_cast<long>(readers.size()));
    // The test comes before the push, so the pool can reach five: with four pooled the reader is
    // added, with five it is let go. Readers are taken from the same end, so the latest one
    // returned is reused first.
    if (readers.size() <= 4)
        readers.push_back(reader);
}

void SamReader::InternalReload()
{
    // Declared before the lock so that it is destroyed after it: the readers move here under the
    // mutex, and their connections close once the mutex is free.
    std::list<boost::shared_ptr<SamReader>> dropped;
    HeldMutex held(poolMutex);
    auto& readers = pool();
    VEXO_LOG(interfaceLogger(), Logger::TRACE, "samreader InternalReload : %ld", static_cast<long>(readers.size()));
    while (!readers.empty()) {
        dropped.push_back(readers.back());
        readers.pop_back();
    }
    VEXO_LOG(interfaceLogger(), Logger::TRACE, "samreader InternalReload done : %ld",
             static_cast<long>(readers.size()));
}

void SamReader::Reload() { InternalReload(); }

// Counts idle readers only; one that is serving a query is not in the list.
size_t SamReader::PoolSize()
{
    HeldMutex held(poolMutex);
    return pool().size();
}

// A pooled reader may last have served somebody else, so setUser or setLocalUser has to come
// before any question about a user. These forwarding methods take no lock; the caller holds
// storeLock across the whole sequence.
void SamReader::setUser(ADObject& user) { m_reader->setUser(user, GetPrincipalDN(user)); }

void SamReader::setLocalUser(const std::string& name, const std::string& uid, const std::string& gid)
{
    m_reader->setLocalUser(name, uid, gid);
}

bool SamReader::pamAppOk(const std::string& application) { return m_reader->pamAppOk(application); }

bool SamReader::isSandBoxed(bool requireRsh) { return m_reader->isSandBoxed(requireRsh); }

int64_t SamReader::nextCutoff() { return m_reader->nextCutoff(); }

boost::shared_ptr<ADObjectListImpl> SamReader::getRolesForUser()
{
    boost::shared_ptr<ADObjectListImpl> roles = m_reader->getRolesForUser();
    // A list of one entry holds just the header and no roles. With DNS down that may not be the
    // full answer, so the header is marked offline; a longer list, or one made with DNS up, is
    // returned unchanged.
    if (roles && roles->size() == 1 && !isDnsUp()) {
        VEXO_LOG(interfaceLogger(), Logger::DEBUG, "%s",
                 "samreader getroles reurns no roles and network is down, add offline to header");
        roles->front()["offline"] = true;
    }
    return roles;
}

void SamReader::getAssignments(NameSet& groups, NameSet& users, NameSet& localGroups, bool& allUsers,
                               bool visibleOnly)
{
    m_reader->getAssignments(groups, users, localGroups, allUsers, visibleOnly);
}

void SamReader::getAssignmentsForLocal(NameSet& localGroups, NameSet& userNames, NameSet& uids,
                                       bool& allLocalUsers, bool visibleOnly)
{
    m_reader->getAssignmentsForLocal(localGroups, userNames, uids, allLocalUsers, visibleOnly);
}

bool SamReader::getSysRights(int& rights, bool& visible, bool useSummary)
{
    return m_reader->getSysRights(rights, visible, useSummary);
}

bool SamReader::getAlwaysPermitLoginRAs(NameSet& userNames, NameSet& uids, NameSet& localGroups,
                                        bool& allLocalUsers)
{
    VEXO_LOG(interfaceLogger(), Logger::DEBUG, "%s", "Getting APU RAs ...");
    return m_reader->getAlwaysPermitLoginRAs(userNames, uids, localGroups, allLocalUsers);
}

bool SamReader::getDBTime(int64_t& time) { return m_reader->getDBTime(time); }

// Keep the reader alive while the statement is in use, since a Statement refers to its DB by
// address and does not own it.
boost::shared_ptr<Sqlite::Statement> SamReader::statement(int row) { return m_reader->statement(row); }

}  // namespace vexo::sam
