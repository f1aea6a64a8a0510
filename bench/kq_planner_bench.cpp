// bench-depends: vexo_kq
// The query planner's choice for a user's directory groups: getSysRights for
// users with 10 and with 200 group SIDs on a store of 100 group assignments
// and 20,000 member rows, each on the store as loaded (10 SIDs: a value
// list, 200: "ismember") and on a copy whose "adgroup" statistic makes the
// planner take the other plan. Target: the planner's choice takes at most
// 1.5 times the other plan's time in each case.
// And the rights query of a user with 10 groups (a value list) on stores of
// 1,000, 10,000 and 100,000 assignments, against the same statement run
// bare through SQLite's own interface for the user and each group. Target:
// flat (100,000 within 2 times the 1,000 figure) and within 2 times bare.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kq/kqcache.h"
#include "kq/kqdatareader.h"

namespace {

using vexo::sam::KQCache;
using vexo::sam::KQDataReader;

// The stores, made once in a private directory removed at exit.
struct Stores {
    std::string dir;
    std::string loaded;
    std::string manyGroupsAsList;   // adgroup 5000: threshold 384
    std::string fewGroupsAsMember;  // adgroup 1: threshold 1

    Stores()
    {
        char name[] = "/tmp/kq-bench-XXXXXX";
        dir = ::mkdtemp(name) != nullptr ? name : "/tmp";
        loaded = dir + "/loaded.cache";
        auto store = KQCache::Open(loaded, KQCache::READWRITE);
        store->exec(
            "insert into role values (1,'r1',NULL,11,NULL,NULL,'cn=r1',NULL,1);"
            "insert into role values (2,'r2',NULL,23,NULL,NULL,'cn=r2',NULL,1);"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 100) "
            "insert into assignment select i, 1 + i % 2, 'g', 'S-1-5-21-9-' || i, NULL, NULL, NULL from n;"
            "with recursive u(i) as (select 1 union all select i + 1 from u where i < 200), "
            "g(j) as (select 1 union all select j + 1 from g where j < 100) "
            "insert into member select 'cn=user' || i, 'S-1-5-21-9-' || j from u, g;");
        store->close();
        store.reset();
        manyGroupsAsList = copyWithStatistic("list.cache", 5000);
        fewGroupsAsMember = copyWithStatistic("member.cache", 1);
    }
    ~Stores()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string copyWithStatistic(const char* name, int adgroup)
    {
        const std::string path = dir + "/" + name;
        std::filesystem::copy_file(loaded, path, std::filesystem::copy_options::overwrite_existing);
        auto store = KQCache::Open(path, KQCache::CONVERT);
        store->exec("update vorantis_sam_stat1 set value=" + std::to_string(adgroup) + " where key='adgroup';");
        store->exec("end transaction");
        return path;
    }
};

Stores& stores()
{
    static Stores s;
    return s;
}

vexo::ADObject userWithGroups(int count)
{
    vexo::ADObject user;
    user["_objectCategory"] = std::string("Person");
    std::vector<std::string> sids;
    // Half of them assigned, the rest other groups of the domain.
    for (int i = 1; i <= count; ++i)
        sids.push_back("S-1-5-21-9-" + std::to_string(i % 2 ? i : 1000 + i));
    std::sort(sids.begin(), sids.end());
    for (const std::string& sid : sids)
        user["_groupSidList"].add(sid);
    return user;
}

void sysRights(benchmark::State& state, const std::string& path, const vexo::ADObject& user)
{
    KQDataReader reader(false, path, KQCache::READONLY, false);
    for (auto _ : state) {
        reader.setUser(user, "cn=user1");
        int rights = 0;
        bool visible = false;
        benchmark::DoNotOptimize(reader.getSysRights(rights, visible, false));
        benchmark::DoNotOptimize(rights);
    }
}

void BM_TenGroupsPlannerChoice(benchmark::State& state) { sysRights(state, stores().loaded, userWithGroups(10)); }
void BM_TenGroupsOtherPlan(benchmark::State& state)
{
    sysRights(state, stores().fewGroupsAsMember, userWithGroups(10));
}
void BM_TwoHundredGroupsPlannerChoice(benchmark::State& state)
{
    sysRights(state, stores().loaded, userWithGroups(200));
}
void BM_TwoHundredGroupsOtherPlan(benchmark::State& state)
{
    sysRights(state, stores().manyGroupsAsList, userWithGroups(200));
}

// A store of `count` assignments: one user's, ten of its groups', the rest
// other groups' and other users' (as many rows of each type as a domain
// gives), with the statistics a load writes.
const std::string& scaledStore(int count)
{
    static std::map<int, std::string> made;
    auto found = made.find(count);
    if (found != made.end())
        return found->second;
    const std::string path = stores().dir + "/scaled" + std::to_string(count) + ".cache";
    auto store = KQCache::Open(path, KQCache::READWRITE | KQCache::TRUNCATE);
    store->exec("insert into role values (1,'r1',NULL,11,NULL,NULL,'cn=r1',NULL,1);"
                "insert into assignment values (1,1,'u','cn=user1',NULL,NULL,NULL);"
                "with recursive n(i) as (select 2 union all select i + 1 from n where i < " +
                std::to_string(count) +
                ") insert into assignment select i, 1, case when i % 4 = 0 then 'u' else 'g' end, "
                "case when i % 4 = 0 then 'cn=other' || i else 'S-1-5-21-9-' || i end, NULL, NULL, NULL from n;");
    store->close();
    return made.emplace(count, path).first->second;
}

// The user's ten groups: assigned ones (of the first rows) and unassigned.
std::vector<std::string> tenGroupSids()
{
    std::vector<std::string> sids;
    for (int i = 1; i <= 10; ++i)
        sids.push_back("S-1-5-21-9-" + std::to_string(i % 2 ? i + 1 : 1000000 + i));
    std::sort(sids.begin(), sids.end());
    return sids;
}

vexo::ADObject userOfTenGroups()
{
    vexo::ADObject user;
    user["_objectCategory"] = std::string("Person");
    for (const std::string& sid : tenGroupSids())
        user["_groupSidList"].add(sid);
    return user;
}

void BM_RightsByStoreSize(benchmark::State& state)
{
    sysRights(state, scaledStore(static_cast<int>(state.range(0))), userOfTenGroups());
}

// The same statement (the user's row, then one run per group value) on a
// bare connection.
void BM_RightsByStoreSizeBare(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(scaledStore(static_cast<int>(state.range(0))).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, KQDataReader::kStatementTexts[0], -1, &query, nullptr);
    std::vector<std::pair<std::string, std::string>> runs{{"u", "cn=user1"}};
    for (const std::string& sid : tenGroupSids())
        runs.emplace_back("g", sid);
    for (auto _ : state) {
        int rights = 0;
        for (const auto& [type, principal] : runs) {
            sqlite3_bind_text(query, 1, type.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(query, 2, principal.c_str(), -1, SQLITE_STATIC);
            while (sqlite3_step(query) == SQLITE_ROW)
                rights |= sqlite3_column_int(query, 0);
            sqlite3_reset(query);
        }
        benchmark::DoNotOptimize(rights);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
}

BENCHMARK(BM_RightsByStoreSize)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RightsByStoreSizeBare)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_TenGroupsPlannerChoice);
BENCHMARK(BM_TenGroupsOtherPlan);
BENCHMARK(BM_TwoHundredGroupsPlannerChoice);
BENCHMARK(BM_TwoHundredGroupsOtherPlan);

}  // namespace
