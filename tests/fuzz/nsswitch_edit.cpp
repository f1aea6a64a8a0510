// fuzz-depends: vexo_hostconfig
// Bytes as a name-service switch and its configuration: the input up to
// the first "\n%%\n" is the file; after it, the first line is the list of
// extra databases, the second the zone schema, and every further line
// "database=reaction" a configured reaction. The file is edited in a
// directory of the process's own and restored. No temporary file may
// remain; a second edit changes nothing; and when neither the file nor a
// reaction held "tolvenor" or "#KIV", no line that is not a comment holds
// "tolvenor" after the restore, and a second restore changes nothing.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/nss_edit.h"
#include "runtime/error_util.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"

namespace {

void discardSwitchRecord(int, const char*) {}

// Records go nowhere, never to the machine's syslog.
const bool g_switchQuiet = [] {
    vexo::setMessageWriter(&discardSwitchRecord);
    return true;
}();

const char* const kSwitchDatabases[] = {"passwd",   "group",    "shadow",  "netgroup", "protocols", "rpc",
                                        "hosts",    "initgroups", "ethers", "aliases",  "services",  "networks"};

struct SwitchScratch {
    std::string dir;
    SwitchScratch()
    {
        // A memory file system when there is one: every edit flushes its
        // files to disk.
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/nsseditfuzz.XXXXXX";
            if (mkdtemp(tmpl.data()) != nullptr) {
                dir = tmpl;
                break;
            }
        }
    }
    ~SwitchScratch()
    {
        for (const char* name : {"/nsswitch.conf", "/nsswitch.conf.pre_kiv"})
            unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
};

size_t entryCount(const std::string& dir)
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

std::string slurpSwitch(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void verify(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The configuration of this input: every reaction key is set each time, to
// the input's value or to the value that stands for an absent key.
bool configure(const std::string& settings)
{
    std::istringstream lines(settings);
    std::string xmaps;
    std::string schema;
    std::getline(lines, xmaps);
    std::getline(lines, schema);
    std::map<std::string, std::string> reactions;
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            reactions[line.substr(0, eq)] = line.substr(eq + 1);
    }
    vexo::Properties& props = vexo::Props();
    props.put("agentrix.autoedit.nss.xmaps", xmaps);
    props.put("kset.schema", schema);
    bool clean = true;
    for (const char* db : kSwitchDatabases) {
        const auto found = reactions.find(db);
        const std::string absent = std::string(db) == "netgroup" ? "[NOTFOUND=return] " : "";
        const std::string value = found != reactions.end() ? found->second : absent;
        props.put(std::string("agentrix.autoedit.nss.") + db + ".reaction", value);
        clean = clean && value.find("tolvenor") == std::string::npos && value.find("#KIV") == std::string::npos;
    }
    return clean;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const SwitchScratch scratch;
    const std::string& dir = scratch.dir;
    if (dir.empty())
        return 0;
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const size_t split = input.find("\n%%\n");
    const std::string text = input.substr(0, split);
    const bool clean = configure(split == std::string::npos ? std::string() : input.substr(split + 4)) &&
                       text.find("tolvenor") == std::string::npos && text.find("#KIV") == std::string::npos;

    const std::string file = dir + "/nsswitch.conf";
    unlink((file + ".pre_kiv").c_str());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    try {
        const int status = vexo::FileModifier(file.c_str(), nullptr, false).apply(vexo::DoNSSConfig);
        verify(status == vexo::EDIT_CHANGED || status == vexo::EDIT_UNCHANGED);
        verify(entryCount(dir) == (status == vexo::EDIT_CHANGED ? 2u : 1u));
        const std::string edited = slurpSwitch(file);
        verify(vexo::FileModifier(file.c_str(), nullptr, false).apply(vexo::DoNSSConfig) == vexo::EDIT_UNCHANGED);
        verify(slurpSwitch(file) == edited);

        verify(vexo::FileModifier(file.c_str(), nullptr, false).restoreConfig(vexo::restoreNSSFile) == 0);
        verify(entryCount(dir) == 1);
        if (clean) {
            std::istringstream lines(slurpSwitch(file));
            for (std::string line; std::getline(lines, line);)
                verify(vexo::isCommentLine(line) || line.find("tolvenor") == std::string::npos);
            const std::string restored = slurpSwitch(file);
            verify(vexo::restoreNSSFile(file) == 0);
            verify(slurpSwitch(file) == restored);
        }
    } catch (const VEXOException&) {
        __builtin_trap();
    }
    return 0;
}
