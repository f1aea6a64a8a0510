// fuzz-depends: vexo_runtime
// Bytes as the release files of a Linux host: /etc/os-release,
// /etc/lsb-release and one of the older release files, written into a
// private fixture root that the detection reads through its probe. The
// first byte chooses which files exist (bit 0 os-release, bit 1
// lsb-release, bits 2-4 the older file, bit 5 also /etc/redhat-release,
// bit 6 /.dockerinit); the rest holds their texts, NUL-separated. Results
// are "unknown" or come from the files, and numbers read back as numbers.
#include "runtime/osprobe.h"
#include "runtime/osversion.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kOlderFiles[] = {"/etc/enterprise-release", "/etc/redhat-release", "/etc/oracle-release",
                                   "/etc/SuSE-release",       "/etc/UnitedLinux-release", "/etc/lsb-release",
                                   "/etc/debian_version",     "/etc/system-release"};

const char* const kAllFiles[] = {"/etc/os-release",          "/etc/lsb-release",    "/etc/enterprise-release",
                                 "/etc/redhat-release",      "/etc/oracle-release", "/etc/SuSE-release",
                                 "/etc/UnitedLinux-release", "/etc/debian_version", "/etc/system-release",
                                 "/.dockerinit"};

// The fixture root, made once per process and removed at its exit (kept
// alive until then: exit handlers run after the statics' destructors).
const std::string& fixtureRoot()
{
    static const std::string* const root = [] {
        std::string pattern = (fs::temp_directory_path() / "os_release_fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        fs::create_directory(pattern + "/etc");
        auto* kept = new std::string(pattern);
        std::atexit([] { fs::remove_all(fixtureRoot()); });
        return kept;
    }();
    return *root;
}

void writeFile(const std::string& logical, const std::string& text)
{
    std::ofstream out(fixtureRoot() + logical, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 1)
        return 0;
    const unsigned flags = data[0];
    std::vector<std::string> texts;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t start = 0; texts.size() < 3;) {
        const std::size_t nul = rest.find('\0', start);
        texts.push_back(rest.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        start = nul == std::string::npos ? rest.size() : nul + 1;
    }

    const std::string& root = fixtureRoot();
    for (const char* file : kAllFiles)
        ::unlink((root + file).c_str());
    if (flags & 0x01)
        writeFile("/etc/os-release", texts[0]);
    if (flags & 0x02)
        writeFile("/etc/lsb-release", texts[1]);
    writeFile(kOlderFiles[(flags >> 2) & 7], texts[2]);
    if (flags & 0x20)
        writeFile("/etc/redhat-release", texts[2]);
    if (flags & 0x40)
        writeFile("/.dockerinit", "");

    const FixedOsProbe probe(root, FixedOsProbe::Uname{"Linux", "6.1.0", "#1 SMP", "x86_64"});
    const ScopedOsProbe scoped(probe);
    std::string name, version;
    GetOSNameAndVersion(name, version);
    if (name.empty() || version.empty())
        __builtin_trap();
    std::string numbersName;
    int32_t major = 0, minor = 0;
    GetOSNameAndVersionNumbers(numbersName, major, minor);
    if (numbersName != name)
        __builtin_trap();
    return 0;
}
