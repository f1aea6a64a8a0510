// fuzz-depends: vexo_hostconfig
// Bytes as a host configuration file: the first byte picks the editor
// (0 nscd.conf, 1 an AppArmor abstraction edited and restored, 2 the
// "ps -e" output parser), the rest is the file. The file is edited in a
// directory of the process's own. A second edit changes nothing; no
// temporary file remains; after the AppArmor restore no line includes this
// system's abstraction.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/apparmor.h"
#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/nscd.h"
#include "runtime/log_destination.h"

namespace {

void discardHostFileRecord(int, const char*) {}

const bool g_hostFilesQuiet = [] {
    vexo::setMessageWriter(&discardHostFileRecord);
    return true;
}();

struct HostFileScratch {
    std::string dir;
    HostFileScratch()
    {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/hostfilesfuzz.XXXXXX";
            if (mkdtemp(tmpl.data()) != nullptr) {
                dir = tmpl;
                break;
            }
        }
    }
    ~HostFileScratch()
    {
        unlink((dir + "/file").c_str());
        unlink((dir + "/file.pre_kiv").c_str());
        rmdir(dir.c_str());
    }
};

std::string readHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeHostFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Only the file and its saved configuration may be in the directory.
void checkNoTemporaryFile(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "file" && name != "file.pre_kiv")
            std::abort();
    }
    closedir(d);
}

int apply(const std::string& file, vexo::ModifierEditor editor)
{
    vexo::FileModifier modifier(file.c_str(), nullptr, false);
    return modifier.apply(editor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 64 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
    case 1: {
        static HostFileScratch scratch;
        if (scratch.dir.empty())
            return 0;
        const std::string file = scratch.dir + "/file";
        unlink((file + ".pre_kiv").c_str());
        writeHostFile(file, text);
        const vexo::ModifierEditor editor = data[0] % 3 == 0 ? vexo::DoNSCDConfig : vexo::ProcessAppArmorProfiles;
        const int first = apply(file, editor);
        if (first != vexo::EDIT_CHANGED && first != vexo::EDIT_UNCHANGED)
            std::abort();
        const std::string edited = readHostFile(file);
        if (apply(file, editor) != vexo::EDIT_UNCHANGED || readHostFile(file) != edited)
            std::abort();
        if (data[0] % 3 == 1) {
            if (vexo::restoreAppArmorProfFiles(file) != 0)
                std::abort();
            std::istringstream lines(readHostFile(file));
            for (std::string line; std::getline(lines, line);) {
                if (vexo::HasAppArmorInclude(line))
                    std::abort();
            }
        }
        checkNoTemporaryFile(scratch.dir);
        break;
    }
    default: {
        const int pid = vexo::PidFromPsOutput(text, "nscd");
        if (pid < 0)
            std::abort();
        break;
    }
    }
    return 0;
}
