// bench-depends: vexo vexo_testsupport
// The ignore-list test of every user lookup: ignoreUnixName against a
// 1,000-name "file:" list, which the property store serves from memory
// while the file is unchanged (one lstat a call), against a lookup in a set
// of the same names built once. Both look up a name in the middle of the
// list and one that is not on it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "runtime/properties.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"

namespace {

std::string nameOf(int i) { return "user" + std::to_string(i); }

struct ListFile {
    ListFile()
    {
        std::ofstream out(path);
        for (int i = 0; i < 1000; ++i)
            out << nameOf(i) << '\n';
    }
    ~ListFile() { std::remove(path.c_str()); }
    std::string path = "/tmp/ignore_list_bench." + std::to_string(::getpid());
};

void BM_IgnoreUnixNameFileList(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root: list files must be owned by root");
        return;
    }
    ListFile file;
    vexo::Props().put("nss.user.ignore", "file:" + file.path);
    vexo::test::TestHelperAgent agent(nullptr);
    agent.daemon = true;
    vexo::KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    if (!schema.ignoreUnixName(nameOf(500), vexo::DS_USER)) {
        state.SkipWithError("the list file was not read");
        return;
    }
    const std::string listed = nameOf(500);
    const std::string absent = "nobody-here";
    for (auto _ : state) {
        benchmark::DoNotOptimize(schema.ignoreUnixName(listed, vexo::DS_USER));
        benchmark::DoNotOptimize(schema.ignoreUnixName(absent, vexo::DS_USER));
    }
}
BENCHMARK(BM_IgnoreUnixNameFileList);

void BM_SetOfTheSameNames(benchmark::State& state)
{
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.insert(nameOf(i));
    const std::string listed = nameOf(500);
    const std::string absent = "nobody-here";
    for (auto _ : state) {
        benchmark::DoNotOptimize(names.count(listed));
        benchmark::DoNotOptimize(names.count(absent));
    }
}
BENCHMARK(BM_SetOfTheSameNames);

}  // namespace
