#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "runtime/osport.h"

extern "C" long vexo_probe_random(void);
extern "C" int vexo_probe_rand(void);

namespace {

std::vector<long> expectedAfterSeed(unsigned seed, int n)
{
    vexo::randomSeed(seed);
    std::vector<long> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(vexo::randomDraw());
    }
    return v;
}

}  // namespace

TEST(RandomExport, SeedMakesDrawsRepeat)
{
    const auto expected = expectedAfterSeed(42, 6);
    srandom(42);
    std::vector<long> a;
    for (int i = 0; i < 6; ++i) {
        a.push_back(random());
    }
    EXPECT_EQ(a, expected);
    srand(42);
    EXPECT_EQ(rand(), static_cast<int>(expected[0]));
}

TEST(RandomExport, SharedLibraryDrawsFromTheSameGenerator)
{
    const auto expected = expectedAfterSeed(7, 4);
    srandom(7);
    EXPECT_EQ(vexo_probe_random(), expected[0]);
    EXPECT_EQ(random(), expected[1]);
    EXPECT_EQ(vexo_probe_rand(), static_cast<int>(expected[2]));
    EXPECT_EQ(vexo::randomDraw(), expected[3]);
}

TEST(RandomExport, ProgramExportsTheFourNames)
{
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    const std::string cmd = std::string("nm -D --defined-only '") + exe + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof(line), p) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
            s.pop_back();
        }
        const size_t space = s.rfind(' ');
        names.insert(space == std::string::npos ? s : s.substr(space + 1));
    }
    ASSERT_EQ(pclose(p), 0);
    for (const char* name : {"random", "srandom", "rand", "srand"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
}
