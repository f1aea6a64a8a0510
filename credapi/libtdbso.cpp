// Samba's tdb library loaded at run time, and the machine-account records
// read and written through it.
#include "credapi/libtdbso.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "credapi/samba_info.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr tdbLogger() { return Logger::GetThreadPrivateLogger("samba.libtdbso"); }

constexpr int TDB_REPLACE = 1;
constexpr std::size_t KEY_BUFFER = 128;

// A key formatted into the fixed buffer (cut after 127 characters).
struct Key {
    Key(const char* format, const char* domain) { std::snprintf(text, sizeof text, format, domain); }
    char text[KEY_BUFFER];
};

void putLe32(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t getLe32(const unsigned char* in)
{
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

template <typename T>
void resolve(void* library, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(dlsym(library, name));
}

}  // namespace

std::string findLibTdb(const std::string& path)
{
    if (!path.empty())
        return path;
    std::string configured = Props().get("samba.libtdb.path", "");
    if (!configured.empty())
        return configured;
    SambaInfo info("");
    if (!populate(info, "")) {
        VEXO_LOG(tdbLogger(), Logger::WARN, "Unable to determine LIBDIR in samba, can't locate libtdb.");
        return "";
    }
    const std::string candidate = info.libDir + "/libtdb." + info.shlibExt;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0)
        return candidate;
    std::unique_ptr<DIR, DirCloser> dir(openDirectory(info.libDir));
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        const std::string lowered = toLower(trim(name));
        if (lowered.rfind("libtdb", 0) == 0 && lowered.find(".la") == std::string::npos)
            return info.libDir + "/" + name;
    }
    return "";
}

LibTdb::LibTdb(const std::string& libraryPath) { openLib(libraryPath); }

LibTdb::~LibTdb() { unload(); }

void LibTdb::forget()
{
    library = nullptr;
    database = nullptr;
    tdb_open = nullptr;
    tdb_close = nullptr;
    tdb_fetch = nullptr;
    tdb_store = nullptr;
    tdb_traverse = nullptr;
    libtdb_set_machineinfo = nullptr;
    libtdb_get_machineinfo = nullptr;
    libtdb_open = nullptr;
    libtdb_close = nullptr;
    libtdb_read = nullptr;
    libtdb_write = nullptr;
    libtdb_traverse = nullptr;
    tdb_transaction_start = nullptr;
    tdb_transaction_commit = nullptr;
    tdb_transaction_cancel = nullptr;
}

bool LibTdb::openLib(const std::string& libraryPath)
{
    unload();
    forget();
    loaded = false;
    try {
        path = findLibTdb(libraryPath);
    } catch (const NotFoundException& error) {
        VEXO_LOG(tdbLogger(), Logger::ERROR, "Libtdb does not exists - %s", error.what());
        return false;
    }
    VEXO_LOG(tdbLogger(), Logger::DEBUG, "Location to libtdb: %s", path.c_str());
    if (path.empty())
        return false;
    library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    resolve(library, "tdb_open", tdb_open);
    resolve(library, "tdb_close", tdb_close);
    resolve(library, "tdb_fetch", tdb_fetch);
    resolve(library, "tdb_store", tdb_store);
    resolve(library, "tdb_traverse", tdb_traverse);
    resolve(library, "libtdb_set_machineinfo", libtdb_set_machineinfo);
    resolve(library, "libtdb_get_machineinfo", libtdb_get_machineinfo);
    resolve(library, "libtdb_open", libtdb_open);
    resolve(library, "libtdb_close", libtdb_close);
    resolve(library, "libtdb_read", libtdb_read);
    resolve(library, "libtdb_write", libtdb_write);
    resolve(library, "libtdb_traverse", libtdb_traverse);
    resolve(library, "tdb_transaction_start", tdb_transaction_start);
    resolve(library, "tdb_transaction_commit", tdb_transaction_commit);
    resolve(library, "tdb_transaction_cancel", tdb_transaction_cancel);
    loaded = true;
    return true;
}

void LibTdb::unload()
{
    if (library == nullptr)
        return;
    close();
    dlclose(library);
    forget();
}

int LibTdb::open(const char* databasePath, int openFlags, mode_t mode)
{
    if (libtdb_open != nullptr)
        return libtdb_open(databasePath, openFlags, mode, &database);
    if (tdb_open == nullptr)
        return TDB_UNRESOLVED;
    database = tdb_open(databasePath, 0, 0, openFlags, mode);
    return database == nullptr ? TDB_OPEN_FAILED : TDB_OK;
}

int LibTdb::close()
{
    if (libtdb_close != nullptr) {
        const int code = libtdb_close(database);
        database = nullptr;
        return code;
    }
    if (tdb_close == nullptr)
        return TDB_UNRESOLVED;
    if (database == nullptr)
        return TDB_CLOSE_FAILED;
    if (tdb_close(database) != 0)
        return TDB_CLOSE_FAILED;
    database = nullptr;
    return TDB_OK;
}

int LibTdb::read(const char* key, void* buffer, std::uint32_t capacity, std::uint32_t* length)
{
    if (libtdb_read != nullptr)
        return libtdb_read(database, key, buffer, capacity, length);
    if (tdb_fetch == nullptr)
        return TDB_UNRESOLVED;
    Datum wanted{reinterpret_cast<unsigned char*>(const_cast<char*>(key)), std::strlen(key)};
    Datum found = tdb_fetch(database, wanted);
    int code = TDB_OK;
    if (length != nullptr)
        *length = static_cast<std::uint32_t>(found.dsize);
    if (found.dptr == nullptr || found.dsize == 0)
        code = TDB_NO_RECORD;
    else if (found.dsize > capacity)
        code = TDB_TOO_LONG;
    else
        std::memcpy(buffer, found.dptr, found.dsize);
    if (found.dptr != nullptr) {
        explicit_bzero(found.dptr, found.dsize);
        std::free(found.dptr);
    }
    return code;
}

int LibTdb::write(const char* key, const void* bytes, std::uint32_t length)
{
    if (libtdb_write != nullptr)
        return libtdb_write(database, key, bytes, length);
    if (tdb_store == nullptr)
        return TDB_UNRESOLVED;
    Datum name{reinterpret_cast<unsigned char*>(const_cast<char*>(key)), std::strlen(key)};
    Datum record{static_cast<unsigned char*>(const_cast<void*>(bytes)), length};
    return tdb_store(database, name, record, TDB_REPLACE) != 0 ? TDB_STORE_FAILED : TDB_OK;
}

int LibTdb::getMachineInfo(const char* databasePath, const char* domain, char* buffer, std::uint32_t capacity,
                           std::uint32_t* length, std::uint64_t* changeTime, std::uint32_t* channelType)
{
    if (libtdb_get_machineinfo != nullptr)
        return libtdb_get_machineinfo(databasePath, domain, buffer, capacity, length, changeTime, channelType);
    if (tdb_open == nullptr || tdb_fetch == nullptr || tdb_close == nullptr)
        return TDB_UNRESOLVED;
    if (empty(databasePath) || empty(domain) || buffer == nullptr)
        return TDB_BAD_ARGUMENT;
    int code = open(databasePath, O_RDONLY, 0600);
    if (code != TDB_OK)
        return code;
    code = read(Key("SECRETS/MACHINE_PASSWORD/%s", domain).text, buffer, capacity, length);
    if (code != TDB_OK) {
        close();
        return code;
    }
    unsigned char local[8] = {};
    code = read(Key("SECRETS/MACHINE_LAST_CHANGE_TIME/%s", domain).text, local, sizeof local, nullptr);
    if (code != TDB_OK) {
        close();
        return code;
    }
    if (changeTime != nullptr)
        *changeTime = getLe32(local);
    code = read(Key("SECRETS/MACHINE_SEC_CHANNEL_TYPE/%s", domain).text, local, 4, nullptr);
    if (channelType != nullptr)
        *channelType = getLe32(local);
    close();
    return code;
}

int LibTdb::storeMachineRecords(const char* domain, const char* password, std::uint32_t changeTime,
                                std::uint32_t channelType)
{
    int code = write(Key("SECRETS/MACHINE_PASSWORD/%s", domain).text, password,
                     static_cast<std::uint32_t>(std::strlen(password) + 1));
    if (code != TDB_OK)
        return code;
    unsigned char when[8] = {};
    putLe32(when, changeTime);
    code = write(Key("SECRETS/MACHINE_LAST_CHANGE_TIME/%s", domain).text, when, sizeof when);
    if (code != TDB_OK)
        return code;
    unsigned char type[4];
    putLe32(type, channelType);
    return write(Key("SECRETS/MACHINE_SEC_CHANNEL_TYPE/%s", domain).text, type, sizeof type);
}

int LibTdb::setMachineInfo(const char* databasePath, const char* domain, const char* password,
                           std::uint32_t channelType)
{
    if (libtdb_set_machineinfo != nullptr)
        return libtdb_set_machineinfo(databasePath, domain, password, channelType);
    if (tdb_open == nullptr || tdb_store == nullptr || tdb_close == nullptr)
        return TDB_UNRESOLVED;
    const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
    if (empty(databasePath) || empty(domain) || empty(password))
        return TDB_BAD_ARGUMENT;
    int code = open(databasePath, O_RDWR | O_CREAT, 0600);
    if (code != TDB_OK)
        return code;
    // With the library's transactions the three records change together.
    const bool transactions = libtdb_open == nullptr && libtdb_write == nullptr && tdb_transaction_start != nullptr &&
                              tdb_transaction_commit != nullptr && tdb_transaction_cancel != nullptr;
    if (transactions && tdb_transaction_start(database) != 0) {
        close();
        return TDB_STORE_FAILED;
    }
    code = storeMachineRecords(domain, password, now, channelType);
    if (transactions) {
        if (code != TDB_OK)
            tdb_transaction_cancel(database);
        else if (tdb_transaction_commit(database) != 0)
            code = TDB_STORE_FAILED;
    }
    close();
    return code;
}

int LibTdb::traverseForwarder(void* databaseHandle, Datum key, Datum record, void* state)
{
    auto* walk = static_cast<TdbTraverseState*>(state);
    walk->database = databaseHandle;
    walk->key = key.dptr;
    walk->keyLength = static_cast<std::uint32_t>(key.dsize);
    walk->record = record.dptr;
    walk->recordLength = static_cast<std::uint32_t>(record.dsize);
    return walk->callback != nullptr ? walk->callback(walk) : 0;
}

int LibTdb::traverse(const char* databasePath, TdbTraverseState* state)
{
    if (libtdb_traverse != nullptr)
        return libtdb_traverse(databasePath, state);
    if (tdb_open == nullptr || tdb_traverse == nullptr || tdb_close == nullptr)
        return TDB_UNRESOLVED;
    if (empty(databasePath) || state == nullptr)
        return TDB_BAD_ARGUMENT;
    int code = open(databasePath, O_RDONLY, 0600);
    if (code != TDB_OK)
        return code;
    state->count = tdb_traverse(database, &LibTdb::traverseForwarder, state);
    code = state->count == -1 ? TDB_WALK_FAILED : TDB_OK;
    close();
    return code;
}

}  // namespace vexo
