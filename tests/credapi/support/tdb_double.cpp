// A stand-in for Samba's tdb library in tests: forwards the tdb calls to
// Debian's libtdb, appends the name of every call to the file named by
// VEXO_TDB_DOUBLE_LOG, and can be told to fail a store
// (VEXO_TDB_DOUBLE_FAIL_STORE=N fails the N-th store of the process).
// Built three ways: with the "libtdb_" helper entry points
// (TDB_DOUBLE_HELPERS), plain, and without tdb_store (TDB_DOUBLE_NO_STORE).
// With the helpers, libtdb_get_machineinfo serves the record held in the
// file named by VEXO_TDB_DOUBLE_RECORD (fuzzing) or "helper-secret".
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Datum {
    unsigned char* dptr;
    size_t dsize;
};

void* real()
{
    static void* library = dlopen("libtdb.so.1", RTLD_NOW | RTLD_LOCAL);
    return library;
}

template <typename T>
T realCall(const char* name)
{
    return reinterpret_cast<T>(dlsym(real(), name));
}

void note(const char* text)
{
    const char* log = std::getenv("VEXO_TDB_DOUBLE_LOG");
    if (log == nullptr)
        return;
    if (FILE* out = std::fopen(log, "a")) {
        std::fprintf(out, "%s\n", text);
        std::fclose(out);
    }
}

}  // namespace

extern "C" {

void* tdb_open(const char* name, int hashSize, int tdbFlags, int openFlags, mode_t mode)
{
    note("tdb_open");
    return realCall<void* (*)(const char*, int, int, int, mode_t)>("tdb_open")(name, hashSize, tdbFlags, openFlags,
                                                                               mode);
}

int tdb_close(void* db)
{
    note("tdb_close");
    return realCall<int (*)(void*)>("tdb_close")(db);
}

Datum tdb_fetch(void* db, Datum key)
{
    note("tdb_fetch");
    return realCall<Datum (*)(void*, Datum)>("tdb_fetch")(db, key);
}

#ifndef TDB_DOUBLE_NO_STORE
static int g_stores = 0;

int tdb_store(void* db, Datum key, Datum record, int flag)
{
    note("tdb_store");
    const char* fail = std::getenv("VEXO_TDB_DOUBLE_FAIL_STORE");
    if (fail != nullptr && ++g_stores == std::atoi(fail))
        return -1;
    return realCall<int (*)(void*, Datum, Datum, int)>("tdb_store")(db, key, record, flag);
}
#endif

int tdb_traverse(void* db, int (*walker)(void*, Datum, Datum, void*), void* state)
{
    note("tdb_traverse");
    return realCall<int (*)(void*, int (*)(void*, Datum, Datum, void*), void*)>("tdb_traverse")(db, walker, state);
}

int tdb_transaction_start(void* db)
{
    note("tdb_transaction_start");
    return realCall<int (*)(void*)>("tdb_transaction_start")(db);
}

int tdb_transaction_commit(void* db)
{
    note("tdb_transaction_commit");
    return realCall<int (*)(void*)>("tdb_transaction_commit")(db);
}

int tdb_transaction_cancel(void* db)
{
    note("tdb_transaction_cancel");
    return realCall<int (*)(void*)>("tdb_transaction_cancel")(db);
}

#ifdef TDB_DOUBLE_HELPERS
int libtdb_set_machineinfo(const char* path, const char* domain, const char* password, uint32_t channel)
{
    char text[512];
    std::snprintf(text, sizeof text, "libtdb_set_machineinfo %s %s %zu %u", path, domain, std::strlen(password),
                  channel);
    note(text);
    return 0;
}

int libtdb_get_machineinfo(const char* path, const char* domain, char* buffer, uint32_t capacity,
                           uint32_t* length, uint64_t* changeTime, uint32_t* channel)
{
    char text[512];
    std::snprintf(text, sizeof text, "libtdb_get_machineinfo %s %s %u", path, domain, capacity);
    note(text);
    std::string record = "helper-secret";
    if (const char* file = std::getenv("VEXO_TDB_DOUBLE_RECORD")) {
        std::ifstream in(file, std::ios::binary);
        record.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (length != nullptr)
        *length = static_cast<uint32_t>(record.size());
    if (record.size() > capacity)
        return 5;
    std::memcpy(buffer, record.data(), record.size());
    if (changeTime != nullptr)
        *changeTime = 1700000000;
    if (channel != nullptr)
        *channel = 2;
    return 0;
}
#endif

}  // extern "C"
