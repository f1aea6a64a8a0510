// bench-depends: vexo
// A user's zone groups found by walking every zone group: getUserGroupsByZone
// over 10,000 groups for a user with 500 group SIDs (a member of 500 of the
// groups), against the same enumeration of the groups without membership
// tests. Target: at most 1.5 times (the tests are binary searches on the
// user's sorted SID list). The groups come from an in-memory zone schema
// through the cache's enumeration session, as the cached groups would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/session_data.h"
#include "objecthelper/usergroupsoh.h"
#include "tests/cache/support/enumeration_double.h"

namespace {

using namespace vexo;

constexpr int GROUPS = 10000;
constexpr int USER_SIDS = 500;

std::string groupSid(int n) { return "S-1-5-21-1000-2000-3000-" + std::to_string(100000 + n); }

// Hands out the same groups on every walk, from the start after each end.
class GroupWalk : public test::FakeSchema {
public:
    ADObject nextItem(SessionData&, DSObjectType type) override
    {
        if (type != DS_GROUP || m_next == groups.size()) {
            m_next = 0;
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        }
        return groups[m_next++];
    }
    std::vector<ADObject> groups;

private:
    std::size_t m_next = 0;
};

struct Zone {
    Zone()
    {
        char name[16];
        for (int n = 0; n < GROUPS; ++n) {
            ADObject group;
            group["_objectCategory"] = "Group";
            group["_dn"] = "CN=g" + std::to_string(n) + ",OU=Groups,DC=vexo,DC=test";
            std::snprintf(name, sizeof name, "g%05d", n);
            group["_UnixName"] = name;
            group["_Gid"] = std::to_string(20000 + n);
            group.setSID(groupSid(n));
            walk.groups.push_back(group);
        }
        std::vector<std::string> sids;
        for (int n = 0; n < USER_SIDS; ++n)
            sids.push_back(groupSid(n * (GROUPS / USER_SIDS)));
        std::sort(sids.begin(), sids.end());
        user["_objectCategory"] = "Person";
        user["_dn"] = "CN=alice,DC=vexo,DC=test";
        user["_UnixName"] = "alice";
        user["_groupSidList"] = ADValues(sids.begin(), sids.end());
        source.levels[0] = &walk;
        source.lastLevel = 0;
    }

    GroupWalk walk;
    test::FakeSource source;
    ADObject user;
};

Zone& zone()
{
    static Zone instance;
    return instance;
}

void BM_GetUserGroupsByZone(benchmark::State& state)
{
    Zone& z = zone();
    std::size_t found = 0;
    for (auto _ : state) {
        ADObjectList groups = getUserGroupsByZone(z.user);
        found = groups->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["groups"] = static_cast<double>(found);
}
BENCHMARK(BM_GetUserGroupsByZone)->Unit(benchmark::kMillisecond);

void BM_EnumerationAlone(benchmark::State& state)
{
    (void)zone();
    for (auto _ : state) {
        SessionData session;
        session.startList(DS_GROUP, 1, 7);
        uint32_t count = 0;
        for (;;) {
            ADObject group = session.nextItem(DS_GROUP);
            if (isEmptyObject(group) || !session.currentGroup(group))
                break;
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_EnumerationAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
