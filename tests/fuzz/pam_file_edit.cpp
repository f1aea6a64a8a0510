// fuzz-depends: vexo_hostconfig
// Bytes as a PAM file: the first byte chooses the type (0-9; 9 is a type
// of no meaning, edited as 0), the rest is the file. It is edited as a file
// of the directory layout and, separately, as "/etc/pam.conf", each in a
// directory of the process's own, and both results are restored. No
// temporary file may remain; a replacing edit saves the file's line copy;
// a second edit of a directory-layout file changes nothing (a file left
// alone stays as it is); and when the input holds no line of this system,
// the restore gives the input back, jump counts included, with its line
// feeds normalised.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/pam_edit.h"
#include "runtime/error_util.h"
#include "runtime/log_destination.h"

namespace {

void discardPamRecord(int, const char*) {}

// Records go nowhere, never to the machine's syslog.
const bool g_pamQuiet = [] {
    vexo::setMessageWriter(&discardPamRecord);
    return true;
}();

struct PamScratch {
    std::string dir;
    PamScratch()
    {
        // A memory file system when there is one: every edit flushes its
        // files to disk.
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/pameditfuzz.XXXXXX";
            if (mkdtemp(tmpl.data()) != nullptr) {
                dir = tmpl;
                break;
            }
        }
    }
    ~PamScratch()
    {
        clear();
        rmdir(dir.c_str());
    }
    void clear() const
    {
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    unlink((dir + "/" + name).c_str());
            }
            closedir(d);
        }
    }
    // Names in the directory, "." and ".." left out.
    size_t count() const
    {
        size_t n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                n += name != "." && name != "..";
            }
            closedir(d);
        }
        return n;
    }
};

std::string slurpPam(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// One editor over the file, then the restore.
void editAndRestore(const PamScratch& scratch, const std::string& input, int type, bool directoryLayout)
{
    scratch.clear();
    const std::string file = scratch.dir + "/service";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input;
    const std::string normalised = input.empty() || input.back() == '\n' ? input : input + "\n";
    const int status = directoryLayout ? vexo::ProcessPAM_D_File(file, type) : vexo::ProcessPAMFile(file, type);
    // A file where this system's auth lines would have no place to run is
    // left alone (only the directory layout decides so).
    check(status == vexo::EDIT_CHANGED || status == vexo::EDIT_UNCHANGED ||
          (directoryLayout && status == vexo::EDIT_IGNORED));
    if (status == vexo::EDIT_CHANGED) {
        check(slurpPam(file + ".pre_kiv") == normalised);
        check(scratch.count() == 2);
        if (directoryLayout) {
            const std::string edited = slurpPam(file);
            check(vexo::ProcessPAM_D_File(file, type) == vexo::EDIT_UNCHANGED);
            check(slurpPam(file) == edited);
        }
    } else {
        check(slurpPam(file) == input);
        check(scratch.count() == 1);
    }
    const int restored = vexo::restorePAMFile(file);
    check(restored == 0);
    check(scratch.count() == (status == vexo::EDIT_CHANGED ? 2u : 1u));
    const bool ofThisSystem = input.find("pam_tolvenor") != std::string::npos ||
                              input.find("elevo") != std::string::npos || input.find("Vorantis") != std::string::npos;
    if (!ofThisSystem && status == vexo::EDIT_CHANGED)
        check(slurpPam(file) == normalised);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const PamScratch scratch;
    if (scratch.dir.empty() || size == 0)
        return 0;
    const int type = bytes[0] % 10;
    const std::string input(reinterpret_cast<const char*>(bytes + 1), size - 1);
    try {
        editAndRestore(scratch, input, type, true);
        editAndRestore(scratch, input, type, false);
    } catch (const VEXOException&) {
        __builtin_trap();
    }
    return 0;
}
