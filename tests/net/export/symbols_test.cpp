// Only hostprobe (and the interposition test program) may carry the seven
// standard resolver names: any other program or shared object of the build
// that defined them would take over resolution for its whole process, and a
// core library that called them would bypass the integrated lookup.

#include "tests/support/build_paths.h"
#include "tests/support/elf_type.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::set<std::string>& resolverNames()
{
    static const std::set<std::string> names{"getaddrinfo",   "freeaddrinfo",    "getnameinfo",    "gethostbyname",
                                             "gethostbyname_r", "gethostbyaddr", "gethostbyaddr_r"};
    return names;
}

// The nm lines (file first, -A) that name a resolver symbol, over many files
// per nm run: one run per file would cost a program start each.
std::vector<std::string> resolverLines(const std::vector<std::string>& nmArgs, const std::vector<fs::path>& files)
{
    std::vector<std::string> found;
    for (size_t start = 0; start < files.size(); start += 64) {
        std::vector<std::string> argv{"nm", "-A"};
        argv.insert(argv.end(), nmArgs.begin(), nmArgs.end());
        for (size_t i = start; i < files.size() && i < start + 64; ++i) {
            argv.push_back(files[i].string());
        }
        const vexo::test::ToolResult r = vexo::test::runTool(argv, "", false);
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::string name = line.substr(line.rfind(' ') + 1);
            name = name.substr(0, name.find('@'));
            if (resolverNames().count(name) != 0) {
                found.push_back(line);
            }
        }
    }
    return found;
}

// The build outputs of one kind, skipping CMake's own scratch programs.
std::vector<fs::path> buildOutputs(bool wantArchives)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(VEXO_BUILD_DIR, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path& path = it->path();
        // CMake's scratch programs, and whole builds of the project nested in
        // this one (a sanitizer build inside it carries its own hostprobe).
        if (it->is_directory() &&
            (path.filename() == "CMakeFiles" ||
             (fs::exists(path / "CMakeCache.txt", ec) && fs::exists(path / "hostprobe", ec)))) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->is_symlink()) {
            continue;
        }
        if (wantArchives) {
            const std::string name = path.filename().string();
            if (name.rfind("libvexo_", 0) == 0 && path.extension() == ".a" && name != "libvexo_testsupport.a") {
                out.push_back(path);
            }
            continue;
        }
        const int type = vexo::test::elfType(path);
        if (type == ET_EXEC || type == ET_DYN) {
            out.push_back(path);
        }
    }
    return out;
}

TEST(ResolverSymbols, HostprobeExportsAllSeven)
{
    const std::vector<std::string> lines = resolverLines({"-D", "--defined-only"}, {fs::path(VEXO_HOSTPROBE_PATH)});
    std::set<std::string> names;
    for (const std::string& line : lines) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        names.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(names, resolverNames());
}

TEST(ResolverSymbols, NoOtherProgramOrSharedObjectDefinesThem)
{
    const fs::path hostprobe = fs::weakly_canonical(VEXO_HOSTPROBE_PATH);
    std::vector<fs::path> others;
    for (const fs::path& path : buildOutputs(false)) {
        if (fs::weakly_canonical(path) != hostprobe && path.filename() != VEXO_INTERPOSE_NAME) {
            others.push_back(path);
        }
    }
    ASSERT_FALSE(others.empty());
    for (const std::string& line : resolverLines({"-D", "--defined-only"}, others)) {
        ADD_FAILURE() << line;
    }
    // The scan does see definitions where there are some: hostprobe's
    // seven (HostprobeExportsAllSeven).
}

TEST(ResolverSymbols, CoreLibrariesNeitherCallNorDefineThem)
{
    const std::vector<fs::path> archives = buildOutputs(true);
    ASSERT_FALSE(archives.empty());
    bool sawNet = false;
    for (const fs::path& archive : archives) {
        sawNet = sawNet || archive.filename() == "libvexo_net.a";
    }
    EXPECT_TRUE(sawNet);
    for (const std::string& line : resolverLines({"-u"}, archives)) {
        ADD_FAILURE() << line << " (calls the system resolver)";
    }
    for (const std::string& line : resolverLines({"--defined-only"}, archives)) {
        ADD_FAILURE() << line;
    }
}

}  // namespace
