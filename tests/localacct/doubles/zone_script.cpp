#include "tests/localacct/doubles/zone_script.h"

#include <sstream>
#include <stdexcept>

namespace vexo::test {

namespace {

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c == 't' ? '\t' : c;
    }
    return out;
}

std::vector<std::string> tabFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

}  // namespace

ZoneScript& zoneScript()
{
    static ZoneScript script;
    return script;
}

void loadZoneRecords(ZoneScript& script, const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = tabFields(line);
        if (f[0] == "user" && f.size() == 8) {
            LocalAccountHandler::LocalUser user;
            user.origin = LOCAL_ORIGIN_ZONE;
            user.state = std::stoi(f[1]);
            user.name = f[2];
            user.uid = f[3];
            user.gid = f[4];
            user.gecos = f[5];
            user.home = f[6];
            user.shell = f[7];
            script.users.push_back(user);
        } else if (f[0] == "group" && f.size() >= 4) {
            LocalAccountHandler::LocalGroup group;
            group.origin = LOCAL_ORIGIN_ZONE;
            group.state = std::stoi(f[1]);
            group.name = f[2];
            group.gid = f[3];
            group.members.assign(f.begin() + 4, f.end());
            script.groups.push_back(group);
        } else {
            throw std::runtime_error("bad zone record line: " + line);
        }
    }
}

void ScriptedStore::getAssignmentsForLocal(LocalRoleAssignments&, bool) { ++assignmentQueries; }

}  // namespace vexo::test
