#include "runtime/gzip_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/temp_dir.h"

using namespace vexo;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::slurp;

namespace {

int shell(const std::string& cmd) { return system(cmd.c_str()); }

}  // namespace

TEST(Gzip, RoundTripPassesIndependentTools)
{
    test::ScratchDir dir;
    const std::string src = dir.path() + "/src";
    std::string content;
    std::mt19937 rng(7);
    for (int i = 0; i < 3 * 1024 * 1024 / 16; ++i) {
        content += "line " + std::to_string(rng() % 1000) + "\n";
    }
    content.resize(3 * 1024 * 1024, 'x');
    std::ofstream(src, std::ios::binary) << content;

    ASSERT_EQ(gzipFile(src.c_str(), (src + ".gz").c_str()), 0);
    EXPECT_EQ(shell("gzip -t '" + src + ".gz'"), 0);
    EXPECT_EQ(shell("zcat '" + src + ".gz' | cmp -s - '" + src + "'"), 0);

    ASSERT_EQ(gunzipFile((src + ".gz").c_str(), (src + ".out").c_str()), 0);
    EXPECT_EQ(slurp(src + ".out"), content);
}

TEST(Gzip, MissingSourceWritesNothing)
{
    test::ScratchDir dir;
    const std::string dst = dir.path() + "/out.gz";
    EXPECT_EQ(gzipFile((dir.path() + "/missing").c_str(), dst.c_str()), -1);
    EXPECT_NE(access(dst.c_str(), F_OK), 0);
    EXPECT_EQ(gunzipFile((dir.path() + "/missing").c_str(), dst.c_str()), -1);
    EXPECT_NE(access(dst.c_str(), F_OK), 0);
    EXPECT_NE(gzipFile(nullptr, dst.c_str()), 0);
    EXPECT_NE(gzipFile(dst.c_str(), nullptr), 0);
}

TEST(Gzip, CorruptInputFailsAndLeavesNoOutput)
{
    test::ScratchDir dir;
    const std::string src = dir.path() + "/bad.gz";
    std::string gz;
    {
        const std::string plain = dir.path() + "/plain";
        std::ofstream(plain) << std::string(100000, 'a') << "tail";
        ASSERT_EQ(gzipFile(plain.c_str(), src.c_str()), 0);
        gz = slurp(src);
    }
    gz.resize(gz.size() / 2);  // cut in the middle of the stream
    std::ofstream(src, std::ios::binary | std::ios::trunc) << gz;
    const std::string dst = dir.path() + "/bad.out";
    EXPECT_NE(gunzipFile(src.c_str(), dst.c_str()), 0);
    EXPECT_NE(access(dst.c_str(), F_OK), 0);
}

TEST(Gzip, LinkAtDestinationIsNotFollowed)
{
    test::ScratchDir dir;
    const std::string src = dir.path() + "/src";
    const std::string victim = dir.path() + "/victim";
    std::ofstream(src) << "data";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), (dir.path() + "/dst.gz").c_str()), 0);
    EXPECT_NE(gzipFile(src.c_str(), (dir.path() + "/dst.gz").c_str()), 0);
    EXPECT_EQ(slurp(victim), "keep");
}
