// bench-depends: vexo
// The directory cache over its Berkeley DB file, against the library alone:
//   a cache hit (VexoCache::fetch of a 400-byte object) against
//   DBStore::fetch plus building the object (target: at most 1.3 times);
//   DBStore::store against the library's put plus its sync(0) (at most 1.2
//   times); the library's put with against without that sync (no target:
//   the price of getting every change into the file).
// The files live in a fresh directory under $TMPDIR (else /tmp); the sync
// costs what that file system's data sync costs.
#include <benchmark/benchmark.h>

#include <db_185.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "adobject/adobject.h"
#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "cache/cache_helper.h"

namespace {

using namespace vexo;

constexpr std::size_t OBJECT_BYTES = 400;

class BenchDir {
public:
    BenchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cache-bench-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }
    ~BenchDir()
    {
        for (const char* name : {"/cache.db", "/store.db", "/library.db"})
            ::unlink((m_path + name).c_str());
        ::rmdir(m_path.c_str());
    }
    std::string file(const char* name) const { return m_path + name; }

private:
    std::string m_path;
};

// A user-like object whose image is 400 bytes.
ADObject object400(const Guid& guid)
{
    for (std::size_t pad = 0;; ++pad) {
        ADObject object(guid.toExtendedDN() + ";CN=bench user,CN=Users,DC=vexo,DC=test");
        object["sAMAccountName"] = "benchuser";
        object["userPrincipalName"] = "benchuser@vexo.test";
        object["objectClass"] = "user";
        object["uSNChanged"] = "123456";
        object["description"] = std::string(pad, 'd');
        if (object.getSerialized()->size() >= OBJECT_BYTES)
            return object;
    }
}

const Guid BENCH_GUID("0123456789abcdef0123456789abcdef");

// The cache's helper without indexes: what is measured is the cache alone.
class NoIndexHelper : public CacheHelperInterface {
public:
    void index(ADObject&) override {}
    void clearIndexes(ADObject&) override {}
    void clearAllIndexes() override {}
    bool checkIndexed(ADObject&) override { return false; }
};

DBData keyOf(const Guid& guid) { return DBData{16, const_cast<uint8_t*>(guid.data())}; }

void BM_CacheFetchHit(benchmark::State& state)
{
    BenchDir dir;
    DBStore store;
    NoIndexHelper helper;
    VexoCache cache(&store);
    cache.setObjectHelper(&helper);
    cache.open(dir.file("/cache.db"), 1);
    ADObject object = object400(BENCH_GUID);
    cache.store(object);
    for (auto _ : state) {
        ADObject hit = cache.fetch(BENCH_GUID);
        benchmark::DoNotOptimize(hit.get());
    }
    state.counters["image_bytes"] = static_cast<double>(object.getSerialized()->size());
}
BENCHMARK(BM_CacheFetchHit);

void BM_StoreFetchAndBuild(benchmark::State& state)
{
    BenchDir dir;
    DBStore store;
    store.open(dir.file("/store.db"), 1, 0600);
    ADObject object = object400(BENCH_GUID);
    const ADSerializer* image = object.getSerialized();
    store.store(keyOf(BENCH_GUID), DBData{image->size(), const_cast<uint8_t*>(image->buffer())}, true);
    for (auto _ : state) {
        DBData value = store.fetch(keyOf(BENCH_GUID));
        ADObject built(value.size, value.data, true, nullptr);
        benchmark::DoNotOptimize(built.get());
    }
}
BENCHMARK(BM_StoreFetchAndBuild);

void BM_DBStoreStore(benchmark::State& state)
{
    BenchDir dir;
    DBStore store;
    store.open(dir.file("/store.db"), 1, 0600);
    const std::string value(OBJECT_BYTES, 'v');
    for (auto _ : state)
        store.store(keyOf(BENCH_GUID), DBData{value.size(), const_cast<char*>(value.data())}, true);
}
BENCHMARK(BM_DBStoreStore);

// The library's own put, with (sync true) or without the sync that gets the
// change into the file.
void libraryPut(benchmark::State& state, bool sync)
{
    BenchDir dir;
    DB* db = dbopen(dir.file("/library.db").c_str(), O_RDWR | O_CREAT, 0600, DB_BTREE, nullptr);
    if (db == nullptr) {
        state.SkipWithError("dbopen failed");
        return;
    }
    std::string value(OBJECT_BYTES, 'v');
    DBT key{const_cast<uint8_t*>(BENCH_GUID.data()), 16};
    DBT data{value.data(), value.size()};
    for (auto _ : state) {
        if (db->put(db, &key, &data, 0) != 0 || (sync && db->sync(db, 0) != 0)) {
            state.SkipWithError("put failed");
            break;
        }
    }
    db->close(db);
}

void BM_LibraryPutSync(benchmark::State& state) { libraryPut(state, true); }
BENCHMARK(BM_LibraryPutSync);

void BM_LibraryPut(benchmark::State& state) { libraryPut(state, false); }
BENCHMARK(BM_LibraryPut);

}  // namespace
