// Samba's secrets database through Samba's own tdb library, loaded with the
// dynamic loader for one operation: the three machine-account records of a
// domain, read or written. Where the library exports the "libtdb_" helper
// entry points they are used instead of the plain tdb calls. Channel
// "samba.libtdbso".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vexo {

// One step of a walk over a database (traverse).
struct TdbTraverseState {
    std::int32_t count = 0;
    void* database = nullptr;
    const unsigned char* key = nullptr;
    std::uint32_t keyLength = 0;
    const unsigned char* record = nullptr;
    std::uint32_t recordLength = 0;
    int (*callback)(TdbTraverseState* state) = nullptr;
};

// The library file to load: the argument, else "samba.libtdb.path", else
// found through the Samba probe (libDir + "/libtdb." + shlibExt, else the
// first "libtdb" entry of libDir that is not a ".la"); empty when none.
// Raises NotFoundException when libDir cannot be read.
std::string findLibTdb(const std::string& path);

class LibTdb {
public:
    // Result codes of the operations (helper entry points pass theirs).
    enum : int {
        TDB_OK = 0,
        TDB_OPEN_FAILED = 1,
        TDB_CLOSE_FAILED = 2,
        TDB_STORE_FAILED = 4,
        TDB_TOO_LONG = 5,
        TDB_BAD_ARGUMENT = 6,
        TDB_NO_RECORD = 7,
        TDB_WALK_FAILED = 8,
        TDB_UNRESOLVED = -1,
    };

    explicit LibTdb(const std::string& path);
    ~LibTdb();
    LibTdb(const LibTdb&) = delete;
    LibTdb& operator=(const LibTdb&) = delete;

    bool openLib(const std::string& path);
    bool isLoaded() const { return loaded; }
    std::string getPath() const { return path; }

    int open(const char* database, int openFlags, mode_t mode);
    int close();
    void unload();
    int read(const char* key, void* buffer, std::uint32_t capacity, std::uint32_t* length);
    int write(const char* key, const void* bytes, std::uint32_t length);
    int getMachineInfo(const char* database, const char* domain, char* buffer, std::uint32_t capacity,
                       std::uint32_t* length, std::uint64_t* changeTime, std::uint32_t* channelType);
    int setMachineInfo(const char* database, const char* domain, const char* password, std::uint32_t channelType);
    int traverse(const char* database, TdbTraverseState* state);

    // The library's record type.
    struct Datum {
        unsigned char* dptr;
        std::size_t dsize;
    };

private:
    using TdbOpen = void* (*)(const char*, int, int, int, mode_t);
    using TdbClose = int (*)(void*);
    using TdbFetch = Datum (*)(void*, Datum);
    using TdbStore = int (*)(void*, Datum, Datum, int);
    using TdbWalker = int (*)(void*, Datum, Datum, void*);
    using TdbTraverse = int (*)(void*, TdbWalker, void*);
    using TdbTransaction = int (*)(void*);
    using HelperSetMachineInfo = int (*)(const char*, const char*, const char*, std::uint32_t);
    using HelperGetMachineInfo = int (*)(const char*, const char*, char*, std::uint32_t, std::uint32_t*,
                                         std::uint64_t*, std::uint32_t*);
    using HelperOpen = int (*)(const char*, int, mode_t, void**);
    using HelperClose = int (*)(void*);
    using HelperRead = int (*)(void*, const char*, void*, std::uint32_t, std::uint32_t*);
    using HelperWrite = int (*)(void*, const char*, const void*, std::uint32_t);
    using HelperTraverse = int (*)(const char*, TdbTraverseState*);

    static int traverseForwarder(void* database, Datum key, Datum record, void* state);
    void forget();
    int storeMachineRecords(const char* domain, const char* password, std::uint32_t changeTime,
                            std::uint32_t channelType);

    bool loaded = false;
    std::string path;
    void* library = nullptr;
    void* database = nullptr;
    TdbOpen tdb_open = nullptr;
    TdbClose tdb_close = nullptr;
    TdbFetch tdb_fetch = nullptr;
    TdbStore tdb_store = nullptr;
    TdbTraverse tdb_traverse = nullptr;
    HelperSetMachineInfo libtdb_set_machineinfo = nullptr;
    HelperGetMachineInfo libtdb_get_machineinfo = nullptr;
    HelperOpen libtdb_open = nullptr;
    HelperClose libtdb_close = nullptr;
    HelperRead libtdb_read = nullptr;
    HelperWrite libtdb_write = nullptr;
    HelperTraverse libtdb_traverse = nullptr;
    // Present in Samba's library: the three stores of setMachineInfo run
    // as one transaction when they are.
    TdbTransaction tdb_transaction_start = nullptr;
    TdbTransaction tdb_transaction_commit = nullptr;
    TdbTransaction tdb_transaction_cancel = nullptr;
};

}  // namespace vexo
