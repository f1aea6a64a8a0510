// Diagnostic dumps of the open stores for the cache-inspection tool: a
// whole store record by record (which doubles as a check that every object
// loads), or one record by key.
#include <cstdio>
#include <cstring>
#include <ostream>

#include "adobject/adobject.h"
#include "cache/dbstore.h"
#include "cache/dbstore_internal.h"
#include "cache/vexocache.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "wire/guid.h"

namespace vexo {

namespace {

const std::string SEPARATOR(62, '-');

constexpr const char* DC_CACHE_FILE = "/var/tolvenor/dc.cache";
constexpr const char* GC_CACHE_FILE = "/var/tolvenor/gc.cache";

bool isIndexStore(const std::string& fileName) { return fileName.find(".idx") != std::string::npos; }

void writeHeader(std::ostream& out, const std::string& fileName)
{
    out << SEPARATOR << "\n" << "Dumping " << fileName << "\n" << SEPARATOR << "\n";
}

// "<GUID=" + hex + ">" of the first 16 bytes; a shorter item (a damaged
// file) shows the bytes it has.
std::string guidText(const DBData& item)
{
    const uint64_t n = item.size < 16 ? item.size : 16;
    return "<GUID=" + hexEncode(std::string(static_cast<const char*>(item.data), n)) + ">";
}

bool isEncrypted(DBStoreInterface& store)
{
    if (store.encrypted())
        return true;
    DBBuffer first(store.getFirstKey().data);
    if (!first)
        return false;
    return store.exists(DBData{16, const_cast<uint8_t*>(CACHE_VERSION_ENCRYPTED_GUID.data())});
}

void writeRefusal(std::ostream& out, const std::string& fileName)
{
    out << "Cache file " << fileName << " is encrypted; the cache inspection tool cannot dump it.\n";
}

// Builds the object over a value the store handed out (taking it), loads
// every attribute and writes its dump.
void dumpObject(std::ostream& out, DBData& value, bool quiet)
{
    DBBuffer guard(value.data);
    ADObject object(value.size, value.data, true, nullptr);
    guard.release();
    value.data = nullptr;
    object.deserialize();
    if (!quiet) {
        object.dump(out);
        out << SEPARATOR << "\n";
    }
}

void dumpRecords(std::ostream& out, DBStoreInterface& store, const std::string& fileName, bool quiet)
{
    const long long limit = recordLimitOf(fileName);
    if (!quiet)
        writeHeader(out, fileName);
    const bool index = isIndexStore(fileName);
    if (!index && isEncrypted(store)) {
        writeRefusal(out, fileName);
        return;
    }
    std::shared_ptr<DBIterator> iterator = store.getIterator();
    for (long long number = 1; iterator && iterator->valid(); ++number) {
        DBData key = iterator->key();
        DBBuffer keyOwner(key.data);
        if (index) {
            if (!quiet)
                out << "Key[" << number << "]: " << std::string(static_cast<const char*>(key.data), key.size) << "\n";
            DBData value = iterator->next();
            DBBuffer valueOwner(value.data);
            if (!quiet)
                out << "   Value: " << guidText(value) << "\n";
        } else {
            if (!quiet)
                out << "Key[" << number << "]: " << guidText(key) << "\n";
            DBData value = iterator->next();
            dumpObject(out, value, quiet);
        }
        if (number > limit) {
            char text[DBSTORE_MESSAGE_LIMIT + 1];
            std::snprintf(text, sizeof text, "Iterated %lld times, assuming %s is corrupt", number, fileName.c_str());
            throw IOException(__FILE__, __LINE__, text, -1);
        }
    }
    if (!quiet)
        out << "\n\n\n";
}

}  // namespace

void dumpOneDB(std::ostream& out, DBStoreInterface* store, bool quiet)
{
    if (store == nullptr)
        return;
    const std::string fileName = store->name();
    VEXO_LOG(dbstoreLogger(), Logger::DEBUG, "Dumping all cache in DB %s.", fileName.c_str());
    try {
        dumpRecords(out, *store, fileName, quiet);
    } catch (const VEXOException& e) {
        VEXO_LOG(dbstoreLogger(), Logger::DEBUG, "Error(rc=%d) while dumping cache db: %s", e.rc(), e.what());
        out << "Error while dumping cache db: " << e.what() << "\n\n";
        std::string text = e.what();
        if (text.size() > DBSTORE_MESSAGE_LIMIT)
            text.resize(DBSTORE_MESSAGE_LIMIT);
        throw BadDataException(__FILE__, __LINE__, text, e.rc());
    }
}

void dumpKeyOneDB(std::ostream& out, DBStoreInterface* store, const std::string& key)
{
    if (store == nullptr)
        return;
    const std::string fileName = store->name();
    VEXO_LOG(dbstoreLogger(), Logger::DEBUG, "Dumping cache item with key value (%s) in DB %s.", key.c_str(),
             fileName.c_str());
    GuidBytes guid;
    DBData storeKey{key.size(), const_cast<char*>(key.data())};
    if (!key.empty() && key[0] == '<' && key.find(';') != std::string::npos) {
        guid = guidFromExtendedDN(key);
        storeKey = DBData{16, guid.b};
    }
    DBData value = store->fetch(storeKey);
    if (value.data == nullptr)
        return;
    DBBuffer valueOwner(value.data);
    writeHeader(out, fileName);
    if (!isIndexStore(fileName)) {
        if (isEncrypted(*store)) {
            writeRefusal(out, fileName);
            return;
        }
        valueOwner.release();
        dumpObject(out, value, false);
    } else {
        out << "   Value: " << guidText(value) << "\n";
        GuidBytes target;
        std::memcpy(target.b, value.data, value.size < 16 ? value.size : 16);
        const std::string objectKey = guidToExtendedDN(target) + ";";
        dumpKeyOneDB(out, DBStore::getDB(DC_CACHE_FILE), objectKey);
        dumpKeyOneDB(out, DBStore::getDB(GC_CACHE_FILE), objectKey);
    }
    out << "\n";
}

void dumpDB(std::ostream& out, const std::string& name, bool quiet)
{
    if (!name.empty()) {
        dumpOneDB(out, DBStore::getDB(name), quiet);
        return;
    }
    // A copy of the list: holding its mutex while each store's mutex is
    // taken would reverse the order that close keeps.
    for (DBStoreInterface* store : DBStoreInterface::openStores())
        dumpOneDB(out, store, quiet);
}

void dumpKeyDB(std::ostream& out, const std::string& name, const std::string& key)
{
    if (!name.empty()) {
        dumpKeyOneDB(out, DBStore::getDB(name), key);
        return;
    }
    for (DBStoreInterface* store : DBStoreInterface::openStores())
        dumpKeyOneDB(out, store, key);
}

}  // namespace vexo
