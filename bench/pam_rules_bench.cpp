// bench-depends: vexo
// The PAM deny list over cached groups: IsUserAllowed with "pam.deny.groups"
// naming 20 groups of 10,000 sorted members each and a user in none of
// them, against the 20 group lookups alone. Target: at most 1.25 times
// the lookups (the member tests are bisections of the sorted lists, small
// next to the lookups). The user's name sorts inside every member list, so
// each bisection runs its full depth. The groups come from an in-memory zone
// schema, as cached groups would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "adobject/adobject.h"
#include "cache/nocachemode.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/host_access.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/lookup_schema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"

namespace {

using namespace vexo;

constexpr int GROUPS = 20;
constexpr int MEMBERS = 10000;

void quiet(int, const char*) {}

struct DenyGroups {
    DenyGroups()
    {
        setMessageWriter(&quiet);
        NoCacheMode::set();
        (void)GroupObjectHelper::instance();
        agent.started = true;
        char name[16];
        std::string list;
        for (int g = 0; g < GROUPS; ++g) {
            const std::string group = "deny" + std::to_string(g);
            ADObject object("CN=" + group + ",CN=Groups,DC=vexo,DC=test");
            object["_objectCategory"] = "Group";
            object["_UnixName"] = group;
            object["_Gid"] = std::to_string(30000 + g);
            ADAttribute& members = object["_Members"];
            for (int m = 0; m < MEMBERS; ++m) {
                std::snprintf(name, sizeof name, "m%05d", m);
                members.add(name);
            }
            schema->byName[group] = object;
            names.push_back(group);
            list += group + " ";
        }
        Props().put("pam.deny.groups", list);
        user["_objectCategory"] = "Person";
        user["sAMAccountName"] = "outsider";
        user["_UnixName"] = "m04999x";
        user["_Gid"] = "100";
    }

    test::TestHelperAgent agent{nullptr};
    std::shared_ptr<test::LookupSchema> schema = std::make_shared<test::LookupSchema>();
    test::ScopedSchemaLevel level{schema};
    std::vector<std::string> names;
    ADObject user{"CN=outsider,CN=Users,DC=vexo,DC=test"};
};

DenyGroups& world()
{
    static DenyGroups made;
    return made;
}

void BM_DenyGroupsOutsider(benchmark::State& state)
{
    DenyGroups& w = world();
    for (auto _ : state) {
        w.schema->questions.clear();
        benchmark::DoNotOptimize(IsUserAllowed(w.user));
    }
}
BENCHMARK(BM_DenyGroupsOutsider);

void BM_GroupLookupsAlone(benchmark::State& state)
{
    DenyGroups& w = world();
    for (auto _ : state) {
        w.schema->questions.clear();
        for (const std::string& name : w.names)
            benchmark::DoNotOptimize(GroupObjectHelper::findGroupByAnyName(name, false, CACHE_OPS_DEFAULT));
    }
}
BENCHMARK(BM_GroupLookupsAlone);

}  // namespace

BENCHMARK_MAIN();
