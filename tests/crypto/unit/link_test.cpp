// The programs that link the core but none of its OpenSSL code start
// without libcrypto.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/kcrypt.h"
#include "tests/support/netenv.h"

namespace {

std::string dynamicSection(const std::string& program)
{
    const vexo::test::ToolResult result = vexo::test::runTool({"readelf", "-d", program}, "", false);
    EXPECT_EQ(result.exitCode, 0) << program;
    return result.output;
}

TEST(KCryptLink, HostprobeAndLogbeaconDoNotNeedLibcrypto)
{
    for (const char* program : {HOSTPROBE_PATH, LOGBEACON_PATH}) {
        SCOPED_TRACE(program);
        const std::string section = dynamicSection(program);
        EXPECT_NE(section.find("(NEEDED)"), std::string::npos);
        EXPECT_NE(section.find("libk5crypto"), std::string::npos);
        EXPECT_EQ(section.find("libcrypto"), std::string::npos);
        // Nor does any library they load bring it in.
        const vexo::test::ToolResult loaded = vexo::test::runTool({"ldd", program}, "", false);
        EXPECT_NE(loaded.output.find("libk5crypto"), std::string::npos);
        EXPECT_EQ(loaded.output.find("libcrypto"), std::string::npos) << loaded.output;
    }
    // This program calls the core's OpenSSL code (Base64), linked by the same
    // rule, and so keeps libcrypto.
    EXPECT_EQ(vexo::Base64Encode("ab", 2), "YWI=");
    EXPECT_NE(dynamicSection(std::filesystem::read_symlink("/proc/self/exe").string()).find("libcrypto.so.3"), std::string::npos);
}

}  // namespace
