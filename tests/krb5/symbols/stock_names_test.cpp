// No function or object of the build may carry a name that stock MIT
// Kerberos exports: in a process that loads the library ours would silently
// replace the library's own everywhere. The names our layer adds must be
// what the program exports for the locate module.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/elf_type.h"
#include "tests/support/netenv.h"

namespace fs = std::filesystem;

namespace {

// What nm prints: the defined names (versions cut off).
std::set<std::string> definedNames(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"nm", "--defined-only"};
    argv.insert(argv.end(), args.begin(), args.end());
    const vexo::test::ToolResult r = vexo::test::runTool(argv, "", false);
    std::set<std::string> names;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.back() == ':') {
            continue;
        }
        std::string name = line.substr(line.rfind(' ') + 1);
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

// Names the link editor gives every object; not ours.
bool linkerName(const std::string& name)
{
    static const std::set<std::string> names{"_init", "_fini", "_edata", "_end", "__bss_start", "_DYNAMIC",
                                             "_GLOBAL_OFFSET_TABLE_"};
    return names.count(name) != 0;
}

// Ordered with std::less<> so that a line's name is looked up in place.
using NameSet = std::set<std::string, std::less<>>;

NameSet stockNames()
{
    NameSet names;
    for (const char* lib : {"libkrb5.so.3", "libgssapi_krb5.so.2", "libk5crypto.so.3", "libkrb5support.so.0",
                            "libcom_err.so.2"}) {
        const std::string path = std::string(VEXO_KRB5_LIBDIR) + "/" + lib;
        auto found = definedNames({"-D", path});
        EXPECT_FALSE(found.empty()) << path;
        names.insert(found.begin(), found.end());
    }
    return names;
}

// Every program, shared object and archive of this build tree.
std::vector<fs::path> buildOutputs()
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(VEXO_BUILD_DIR, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path& path = it->path();
        if (it->is_directory() && (path.filename() == "CMakeFiles" || fs::exists(path / "CMakeCache.txt", ec)) &&
            path != fs::path(VEXO_BUILD_DIR)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->is_symlink()) {
            continue;
        }
        const int type = vexo::test::elfType(path);
        if (type == ET_EXEC || type == ET_DYN || path.extension() == ".a") {
            out.push_back(path);
        }
    }
    return out;
}

// The names a program holds as copies of shared-library variables (its
// R_X86_64_COPY relocations): the loader binds the library to the copy, so
// they are the library's objects, not definitions of ours. GNU ld marks
// them with a version in the symbol table, lld does not.
std::set<std::string> copiedNames(const std::string& file)
{
    const vexo::test::ToolResult r = vexo::test::runTool({"readelf", "-W", "--relocs", file}, "", false);
    std::set<std::string> names;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string offset, info, type, value, name;
        if (fields >> offset >> info >> type >> value >> name && type == "R_X86_64_COPY") {
            names.insert(name.substr(0, name.find('@')));
        }
    }
    return names;
}

// The nm lines of files that define a stock name.
std::vector<std::string> clashes(const NameSet& stock, const std::vector<fs::path>& files, bool dynamic = false)
{
    std::vector<std::string> found;
    // Many files per nm run; -A puts the file in front of every line.
    for (size_t start = 0; start < files.size(); start += 64) {
        std::vector<std::string> argv{"nm", "--defined-only", "-A"};
        if (dynamic) {
            argv.push_back("-D");
        }
        for (size_t i = start; i < files.size() && i < start + 64; ++i) {
            argv.push_back(files[i].string());
        }
        const vexo::test::ToolResult r = vexo::test::runTool(argv, "", false);
        // The whole build's symbol tables are over a million lines: each is
        // looked at in place, and copied only when it names a stock name.
        const std::string_view output(r.output);
        for (std::size_t at = 0; at < output.size();) {
            std::size_t end = output.find('\n', at);
            if (end == std::string_view::npos) {
                end = output.size();
            }
            const std::string_view line = output.substr(at, end - at);
            at = end + 1;
            const std::string_view name = line.substr(line.rfind(' ') + 1);
            // A versioned name in a program is the copy of a library
            // variable the program reads (GSS_C_NT_HOSTBASED_SERVICE@...),
            // bound to the library's own: not a definition of ours.
            if (!dynamic && name.find('@') != std::string_view::npos) {
                continue;
            }
            const std::string_view bare = name.substr(0, name.find('@'));
            if (stock.find(bare) == stock.end() || linkerName(std::string(bare))) {
                continue;
            }
            const std::string file(line.substr(0, line.find(':')));
            if (!dynamic && copiedNames(file).count(std::string(bare)) != 0) {
                continue;
            }
            found.emplace_back(line);
        }
    }
    return found;
}

TEST(StockNames, NoOutputOfTheBuildDefinesOne)
{
    const NameSet stock = stockNames();
    ASSERT_GT(stock.size(), 500u);
    const std::vector<fs::path> outputs = buildOutputs();
    EXPECT_GT(outputs.size(), 10u);
    for (const std::string& line : clashes(stock, outputs)) {
        ADD_FAILURE() << line;
    }
    // The scan does see a clash where there is one: the library itself
    // (stripped, so its dynamic table).
    EXPECT_FALSE(clashes(stock, {fs::path(VEXO_KRB5_LIBDIR) / "libkrb5.so.3"}, true).empty());
}

TEST(StockNames, HostprobeExportsTheLocatorAndTheDispatcher)
{
    const std::set<std::string> exported = definedNames({"-D", VEXO_HOSTPROBE_PATH});
    EXPECT_EQ(exported.count("krb5_dc_locator_callback"), 1u);
    EXPECT_EQ(exported.count("vx_locate_dispatch"), 1u);
}

}  // namespace
