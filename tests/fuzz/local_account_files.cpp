// fuzz-depends: vexo_localacct
// Bytes as the local account files and zone records: sections separated by
// 0x1E: passwd, shadow, group, then up to eight zone records, one a line,
// fields separated by 0x1F ("u" state name uid gid gecos home shell, or
// "g" state name gid member...). The readers and the rewriters run on the
// files in a directory of the process's own. Every line written is a
// record of its file or a line the file had, and the files read again
// give back exactly the lines written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "localacct/handler.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"

namespace {

using Handler = vexo::LocalAccountHandler;

void discardAccountRecord(int, const char*) {}

const bool g_accountFilesQuiet = [] {
    vexo::setMessageWriter(&discardAccountRecord);
    vexo::Props().put("audittrail.targets", "0");
    return true;
}();

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Scratch {
    std::string dir;
    Scratch()
    {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/acctfilesfuzz.XXXXXX";
            if (mkdtemp(tmpl.data()) != nullptr) {
                dir = tmpl;
                break;
            }
        }
    }
    ~Scratch()
    {
        for (const char* name : {"passwd", "shadow", "group"}) {
            unlink((dir + "/" + name).c_str());
            unlink((dir + "/" + name + ".pre_kiv").c_str());
        }
        rmdir(dir.c_str());
    }
};

// Every line of the file is a record (fields fields) or one of the input's
// lines; read again, every record gives back its line.
void checkFile(const std::string& path, const std::string& input, size_t fields)
{
    const std::vector<std::string> written = linesOf(readFile(path));
    const std::vector<std::string> given = linesOf(input);
    const std::set<std::string> inputLines(given.begin(), given.end());
    for (const std::string& line : written) {
        if (split(line, ':').size() != fields && inputLines.count(line) == 0)
            abort();
    }
}

// Read again, the entries give back the file's lines; a record whose
// text differs from its rebuilt line stands as the input had it.
template <typename List>
void checkReadBack(const List& list, const std::string& path, const std::string& input)
{
    const std::vector<std::string> written = linesOf(readFile(path));
    const std::vector<std::string> given = linesOf(input);
    const std::set<std::string> inputLines(given.begin(), given.end());
    if (written.size() != list.size())
        abort();
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& entry = list[i];
        const std::string text = entry.record && entry.raw.empty() ? entry.record->line() : entry.raw;
        if (text != written[i])
            abort();
        if (entry.record && entry.record->line() != text && inputLines.count(text) == 0)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch scratch;
    if (scratch.dir.empty())
        return 0;
    const std::vector<std::string> sections = split(std::string(reinterpret_cast<const char*>(data), size), '\x1e');
    const std::string passwd = sections.size() > 0 ? sections[0] : "";
    const std::string shadow = sections.size() > 1 ? sections[1] : "";
    const std::string group = sections.size() > 2 ? sections[2] : "";
    const vexo::AccountFilePaths paths{scratch.dir + "/passwd", scratch.dir + "/shadow", scratch.dir + "/group"};
    writeFile(paths.passwd, passwd);
    writeFile(paths.shadow, shadow);
    writeFile(paths.group, group);

    Handler handler(paths);
    Handler::ShadowList shadowList;
    Handler::PasswdList passwdList;
    Handler::GroupList groupList;
    Handler::UserMap users, usersByUid;
    Handler::GroupMap groups, groupsByGid;
    handler.loadLocalShadowFile(shadowList);
    handler.loadLocalPasswdFile(shadowList, passwdList, users, usersByUid);
    handler.loadLocalGroupFile(groupList, groups, groupsByGid);

    int records = 0;
    for (size_t s = 3; s < sections.size(); ++s) {
        for (const std::string& line : linesOf(sections[s])) {
            if (++records > 8)
                break;
            const std::vector<std::string> f = split(line, '\x1f');
            if (f[0] == "u" && f.size() == 8) {
                auto user = std::make_shared<Handler::LocalUser>();
                user->origin = vexo::LOCAL_ORIGIN_ZONE;
                user->state = std::atoi(f[1].c_str());
                user->name = f[2];
                user->uid = f[3];
                user->gid = f[4];
                user->gecos = f[5];
                user->home = f[6];
                user->shell = f[7];
                user->password = handler.getUserPasswd(false, user->state, nullptr);
                users[user->name] = user;
            } else if (f[0] == "g" && f.size() >= 4) {
                auto grp = std::make_shared<Handler::LocalGroup>();
                grp->origin = vexo::LOCAL_ORIGIN_ZONE;
                grp->state = std::atoi(f[1].c_str());
                grp->name = f[2];
                grp->gid = f[3];
                grp->password = "x";
                grp->members.assign(f.begin() + 4, f.end());
                groups[grp->name] = grp;
            }
        }
    }

    Handler::NameSet added, disabled, reenabled, removed;
    const int result = handler.updateLocalPasswdFile(passwdList, shadowList, users, added, disabled, reenabled, removed);
    if (result == vexo::LOCAL_FILE_REWRITTEN || result == vexo::LOCAL_FILE_UNCHANGED)
        (void)handler.updateLocalShadowFile(shadowList, users);
    (void)handler.updateLocalGroupFile(groupList, groups);

    checkFile(paths.passwd, passwd, 7);
    checkFile(paths.shadow, shadow, 9);
    checkFile(paths.group, group, 4);

    Handler again(paths);
    Handler::ShadowList shadowAgain;
    Handler::PasswdList passwdAgain;
    Handler::GroupList groupAgain;
    Handler::UserMap byName, byUid;
    Handler::GroupMap groupByName, groupByGid;
    again.loadLocalShadowFile(shadowAgain);
    again.loadLocalPasswdFile(shadowAgain, passwdAgain, byName, byUid);
    again.loadLocalGroupFile(groupAgain, groupByName, groupByGid);
    checkReadBack(passwdAgain, paths.passwd, passwd);
    checkReadBack(shadowAgain, paths.shadow, shadow);
    checkReadBack(groupAgain, paths.group, group);
    return 0;
}
