// The LDAP library additions live in namespace lx: no core library and not
// hostprobe defines a global ldap_*, ber_* or sasl_* name, which would
// replace the stock library's (or the SASL library's that it links) in the
// whole process.

#include "tests/support/build_paths.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool isLibraryName(const std::string& name)
{
    for (const char* prefix : {"ldap_", "ber_", "sasl_"}) {
        if (name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// nm lines ("file: value type name", -A) of global definitions with a
// library name.
std::vector<std::string> globalLibraryDefinitions(const std::vector<std::string>& nmArgs,
                                                  const std::vector<fs::path>& files)
{
    std::vector<std::string> argv{"nm", "-A", "--defined-only"};
    argv.insert(argv.end(), nmArgs.begin(), nmArgs.end());
    for (const fs::path& file : files)
        argv.push_back(file.string());
    const vexo::test::ToolResult r = vexo::test::runTool(argv, "", false);
    std::vector<std::string> found;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line.substr(line.rfind(':') + 1));
        std::string value, type, name;
        if (!(fields >> value >> type >> name)) {
            // Undefined-address lines have no value column.
            continue;
        }
        const bool global = type.size() == 1 && type[0] >= 'A' && type[0] <= 'Z';
        if (global && isLibraryName(name.substr(0, name.find('@'))))
            found.push_back(line);
    }
    return found;
}

std::vector<fs::path> coreArchives()
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VEXO_BUILD_DIR, ec)) {
        if (!entry.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
            const std::string name = file.path().filename().string();
            if (name.rfind("libvexo_", 0) == 0 && file.path().extension() == ".a" && name != "libvexo_testsupport.a")
                out.push_back(file.path());
        }
    }
    return out;
}

TEST(LdapSymbols, CoreLibrariesAndHostprobeDefineNoLibraryName)
{
    const std::vector<fs::path> archives = coreArchives();
    bool sawBinding = false;
    for (const fs::path& archive : archives)
        sawBinding = sawBinding || archive.filename() == "libvexo_binding.a";
    ASSERT_TRUE(sawBinding);
    for (const std::string& line : globalLibraryDefinitions({}, archives))
        ADD_FAILURE() << line;
    for (const std::string& line : globalLibraryDefinitions({}, {fs::path(VEXO_HOSTPROBE_PATH)}))
        ADD_FAILURE() << line;
    for (const std::string& line : globalLibraryDefinitions({"-D"}, {fs::path(VEXO_HOSTPROBE_PATH)}))
        ADD_FAILURE() << line << " (exported)";
}

TEST(LdapSymbols, TheScanSeesTheStockDefinitions)
{
    // The stock library's own exports pass the filter: the check can fail.
    const fs::path stockLber("/lib/x86_64-linux-gnu/liblber-2.5.so.0");
    if (!fs::exists(stockLber))
        GTEST_SKIP() << "no " << stockLber;
    const std::vector<std::string> stock = globalLibraryDefinitions({"-D"}, {stockLber});
    EXPECT_FALSE(stock.empty());
}

}  // namespace
