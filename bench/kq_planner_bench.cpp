// bench-depends: vexo_kq
// The query planner's choice for a user's directory groups: getSysRights for
// users with 10 and with 200 group SIDs on a store of 100 group assignments
// and 20,000 member rows, each on the store as loaded (10 SIDs: a value
// list, 200: "ismember") and on a copy whose "adgroup" statistic makes the
// planner take the other plan. Target: the planner's choice takes at most
// 1.5 times the other plan's time in each case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

void sysRights(benchmark::State& state, const std::string& path, int groups)
{
    KQDataReader reader(false, path, KQCache::READONLY, false);
    const vexo::ADObject user = userWithGroups(groups);
    for (auto _ : state) {
        reader.setUser(user, "cn=user1");
        int rights = 0;
        bool visible = false;
        benchmark::DoNotOptimize(reader.getSysRights(rights, visible, false));
        benchmark::DoNotOptimize(rights);
    }
}

void BM_TenGroupsPlannerChoice(benchmark::State& state) { sysRights(state, stores().loaded, 10); }
void BM_TenGroupsOtherPlan(benchmark::State& state) { sysRights(state, stores().fewGroupsAsMember, 10); }
void BM_TwoHundredGroupsPlannerChoice(benchmark::State& state) { sysRights(state, stores().loaded, 200); }
void BM_TwoHundredGroupsOtherPlan(benchmark::State& state) { sysRights(state, stores().manyGroupsAsList, 200); }

BENCHMARK(BM_TenGroupsPlannerChoice);
BENCHMARK(BM_TenGroupsOtherPlan);
BENCHMARK(BM_TwoHundredGroupsPlannerChoice);
BENCHMARK(BM_TwoHundredGroupsOtherPlan);

}  // namespace
