#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/sandbox.h"
#include "tests/runtime/unit/file_probe.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/gzip_util.h"

using namespace vexo;
using vexo::test::pathExists;
using vexo::test::Sandbox;
using vexo::test::slurp;

namespace {
std::string shellOut(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[256];
    while (fgets(buf, sizeof(buf), p) != nullptr) {
        out += buf;
    }
    pclose(p);
    return out;
}
}  // namespace

TEST(FileUtilSandbox, UnreadableSourceLeavesTheTarget)
{
    Sandbox().runAsNobody().seed("/tmp/secret", "root only", 0000).seed("/tmp/target", "keep me", 0644, 65534, 65534).run([] {
        EXPECT_THROW(CopyFile("/tmp/secret", "/tmp/target"), IOException);
        EXPECT_EQ(slurp("/tmp/target"), "keep me");
        EXPECT_THROW(readFileToString("/tmp/secret"), IOException);
    });
}

TEST(FileUtilSandbox, WritesOntoReadOnlyFileSystemsRaise)
{
    Sandbox().run([] {
        ASSERT_EQ(mkdir("/tmp/ro", 0755), 0);
        ASSERT_EQ(mount("sandbox-ro", "/tmp/ro", "tmpfs", 0, "size=64k"), 0);
        std::ofstream("/tmp/ro/file") << "before";
        ASSERT_EQ(mount(nullptr, "/tmp/ro", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        EXPECT_THROW(writeStringToFile("/tmp/ro/file", "after"), IOException);
        EXPECT_THROW(writeStringToFile("/tmp/ro/new", "after"), IOException);
        EXPECT_EQ(slurp("/tmp/ro/file"), "before");
    });
}

TEST(FileUtilSandbox, FreeSpaceOfAKnownTmpfs)
{
    Sandbox().run([] {
        ASSERT_EQ(mkdir("/tmp/sized", 0755), 0);
        ASSERT_EQ(mount("sandbox-sized", "/tmp/sized", "tmpfs", 0, "size=8m"), 0);
        uint64_t space = 0;
        ASSERT_EQ(GetFreeSpaceSize("/tmp/sized", space), 0);
        // Independent reading: free blocks and fragment size from stat -f.
        const std::string out = shellOut("stat -f -c '%f %S' /tmp/sized");
        unsigned long long freeBlocks = 0;
        unsigned long long size = 0;
        ASSERT_EQ(sscanf(out.c_str(), "%llu %llu", &freeBlocks, &size), 2) << out;
        EXPECT_EQ(space, (freeBlocks / 1024) * size);
        EXPECT_EQ(space, 2u * 4096u);  // 2048 free blocks of 4 KiB
    });
}

TEST(FileUtilSandbox, GzipOntoAFullFileSystemLeavesNothing)
{
    Sandbox().run([] {
        ASSERT_EQ(mkdir("/tmp/full", 0755), 0);
        ASSERT_EQ(mount("sandbox-full", "/tmp/full", "tmpfs", 0, "size=64k"), 0);
        std::string noise;
        unsigned seed = 1;
        for (int i = 0; i < 400000; ++i) {
            seed = seed * 1103515245u + 12345u;
            noise += static_cast<char>(seed >> 16);
        }
        std::ofstream("/tmp/src", std::ios::binary) << noise;
        EXPECT_NE(gzipFile("/tmp/src", "/tmp/full/out.gz"), 0);
        EXPECT_FALSE(pathExists("/tmp/full/out.gz"));
        ASSERT_EQ(gzipFile("/tmp/src", "/tmp/ok.gz"), 0);
        EXPECT_NE(gunzipFile("/tmp/ok.gz", "/tmp/full/out"), 0);
        EXPECT_FALSE(pathExists("/tmp/full/out"));
    });
}
