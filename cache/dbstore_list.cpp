// The store interface's shared parts: its name, the process-wide list of
// open stores and the operations over that list.
#include "cache/dbstore.h"
#include "cache/dbstore_internal.h"
#include "runtime/error_util.h"

namespace vexo {

namespace {

// Guards DBStoreInterface::m_openList. Taken after a store's mutex, never
// before one.
Mutex& openListMutex()
{
    static NoDestructor<Mutex> mutex;
    return *mutex;
}

}  // namespace

NoDestructor<std::list<DBStoreInterface*>> DBStoreInterface::m_openList;

DBStoreInterface::~DBStoreInterface() = default;

std::string DBStoreInterface::name() const
{
    Lock lock(mutex());
    return m_name;
}

std::vector<DBStoreInterface*> DBStoreInterface::openStores()
{
    Lock lock(openListMutex());
    return {m_openList->begin(), m_openList->end()};
}

void DBStoreInterface::listOpen()
{
    Lock lock(openListMutex());
    m_openList->push_back(this);
}

void DBStoreInterface::unlistOpen()
{
    Lock lock(openListMutex());
    m_openList->remove(this);
}

DBStoreInterface* DBStoreInterface::findListed(const std::string& name)
{
    Lock lock(openListMutex());
    for (DBStoreInterface* store : *m_openList) {
        // A store's name changes only while it is not listed.
        if (store->m_name == name)
            return store;
    }
    return nullptr;
}

DBStoreInterface* DBStore::getDB(const std::string& name)
{
    if (DBStoreInterface* store = findListed(name))
        return store;
    VEXO_LOG(dbstoreLogger(), Logger::DEBUG, "No DBStore object related with DB name:%s exists in DBStoreList",
             name.c_str());
    return nullptr;
}

void DBStore::closeAll()
{
    // A copy: each close unlists its store, and close takes the store's
    // mutex before the list mutex.
    for (DBStoreInterface* store : openStores()) {
        try {
            store->close();
        } catch (const VEXOException& e) {
            VEXO_LOG(dbstoreLogger(), Logger::DEBUG, "Couldn't close db: %s", e.what());
        }
    }
}

void DBStore::flushAll()
{
    Lock lock(openListMutex());
    for (DBStoreInterface* store : *m_openList) {
        try {
            store->flush();
        } catch (const VEXOException& e) {
            VEXO_LOG(dbstoreLogger(), Logger::DEBUG, "Couldn't flush db: %s", e.what());
        }
    }
}

}  // namespace vexo
