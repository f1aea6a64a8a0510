// bench-depends: vexo_kq vexo
// A store load: 1,000, 10,000 and 100,000 roles written through the
// store's writer (a new file, its settings, the create script, the rows,
// the indexes and statistics at close) against the same script, rows,
// indexes and statistics done bare in one transaction on a new file
// through SQLite's own interface. Target: the writer within 1.2 times bare.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kq/kqcache.h"

namespace {

using vexo::sam::KQCache;

const char* const kInsertRole = "insert into role values (?, ?, NULL, 11, NULL, NULL, ?, NULL, 1);";

struct Dir {
    std::string path;
    Dir()
    {
        char name[] = "/tmp/kq-load-bench-XXXXXX";
        path = ::mkdtemp(name) != nullptr ? name : "/tmp";
    }
    ~Dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

Dir& dir()
{
    static Dir d;
    return d;
}

void insertRoles(sqlite3* db, int count)
{
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsertRole, -1, &insert, nullptr);
    for (int i = 1; i <= count; ++i) {
        const std::string name = "role" + std::to_string(i);
        const std::string dn = "cn=" + name + ",cn=roles";
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, dn.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

void BM_LoadThroughTheWriter(benchmark::State& state)
{
    const std::string path = dir().path + "/writer.cache";
    for (auto _ : state) {
        auto store = KQCache::Open(path, KQCache::READWRITE | KQCache::TRUNCATE);
        insertRoles(store->handle(), static_cast<int>(state.range(0)));
        if (!store->close())
            state.SkipWithError("the store was not committed");
    }
}

void BM_LoadBare(benchmark::State& state)
{
    const std::string path = dir().path + "/bare.cache";
    for (auto _ : state) {
        ::unlink(path.c_str());
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
        sqlite3_exec(db, vexo::sam::kqscript::kCreate, nullptr, nullptr, nullptr);
        insertRoles(db, static_cast<int>(state.range(0)));
        sqlite3_exec(db, vexo::sam::kqscript::kIndexes, nullptr, nullptr, nullptr);
        sqlite3_exec(db, vexo::sam::kqscript::kStatistics, nullptr, nullptr, nullptr);
        sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

BENCHMARK(BM_LoadThroughTheWriter)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBare)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
