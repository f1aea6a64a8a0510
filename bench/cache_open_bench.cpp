// bench-depends: vexo
// What proving a cache file sound costs at its open: DBStore::open in mode 1
// of a cache of 100k objects of 400 bytes (the library's verifier in a child
// process, then the library's open) against the library's open alone, and
// the verifier's check alone. No target: the check reads the whole file,
// once, when a process opens its caches.
// The file lives in a fresh directory under $TMPDIR (else /tmp) and is read
// from the page cache after the first run.
#include <benchmark/benchmark.h>

#include <db_185.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cache/dbstore.h"
#include "cache/dbstore_verify.h"

namespace {

using namespace vexo;

constexpr int OBJECTS = 100000;
constexpr std::size_t VALUE_BYTES = 400;

// A cache file of OBJECTS records under 16-byte keys, written once through
// the library (one sync at the end) and removed at exit.
class CacheFile {
public:
    CacheFile()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cache-open-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = templ;
        m_path = m_dir + "/dc.cache";
        DB* db = dbopen(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600, DB_BTREE, nullptr);
        if (db == nullptr)
            throw std::runtime_error("dbopen failed");
        std::string value(VALUE_BYTES, 'v');
        for (std::uint32_t i = 0; i < OBJECTS; ++i) {
            unsigned char key[16] = {};
            // Spread like GUIDs: the index's bytes first, mixed.
            const std::uint32_t mixed = i * 2654435761u;
            std::memcpy(key, &mixed, sizeof mixed);
            std::memcpy(key + 4, &i, sizeof i);
            DBT k{key, sizeof key};
            DBT v{value.data(), value.size()};
            if (db->put(db, &k, &v, 0) != 0)
                throw std::runtime_error("put failed");
        }
        db->close(db);
        struct stat st {};
        ::stat(m_path.c_str(), &st);
        m_size = st.st_size;
    }
    ~CacheFile()
    {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    const std::string& path() const { return m_path; }
    long long size() const { return m_size; }

private:
    std::string m_dir;
    std::string m_path;
    long long m_size = 0;
};

const CacheFile& cacheFile()
{
    static const CacheFile file;
    return file;
}

void BM_OpenMode1Checked(benchmark::State& state)
{
    const CacheFile& file = cacheFile();
    for (auto _ : state) {
        DBStore store;
        store.open(file.path(), DB_MODE_WRITE, 0600);
        store.close();
    }
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_OpenMode1Checked)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryOpenAlone(benchmark::State& state)
{
    const CacheFile& file = cacheFile();
    for (auto _ : state) {
        DB* db = dbopen(file.path().c_str(), O_RDWR | O_CREAT, 0600, DB_BTREE, nullptr);
        if (db == nullptr) {
            state.SkipWithError("dbopen failed");
            break;
        }
        db->close(db);
    }
}
BENCHMARK(BM_LibraryOpenAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckAlone(benchmark::State& state)
{
    const CacheFile& file = cacheFile();
    for (auto _ : state) {
        const StoreCheck check = checkStoreFile(file.path(), storeCheckLimit(file.size()));
        if (!check.sound()) {
            state.SkipWithError(check.failure.c_str());
            break;
        }
    }
}
BENCHMARK(BM_CheckAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
