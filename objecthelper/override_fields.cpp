// The override entries' fields, the two lists, when they are in force, and
// the reverse lookups by overriding name and id.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/overrides.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using objecthelper_detail::overrideLogger;

const char* const kPasswdDefaultEntry = "+:::::::";
const char* const kGroupDefaultEntry = "+::::";

bool isAction(char c) { return c == '+' || c == '-'; }

bool digitsOfBase(const std::string& text, size_t from, int base)
{
    if (from >= text.size())
        return false;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                   : c >= '0' && c < static_cast<char>('0' + base);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

std::string popOverrideField(std::string& line)
{
    if (line.empty())
        return {};
    const size_t start = line[0] == '+' || line[0] == '-' || line[0] == ':' ? 1 : 0;
    const size_t colon = line.find(':', start);
    if (colon == std::string::npos) {
        std::string field = line.substr(start);
        line.clear();
        return field;
    }
    std::string field = line.substr(start, colon - start);
    line.erase(0, colon);
    return field;
}

bool overrideIdValue(const std::string& field, uint32_t& id)
{
    bool whole = false;
    if (field.size() > 1 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X'))
        whole = digitsOfBase(field, 2, 16);
    else if (!field.empty() && field[0] == '0')
        whole = digitsOfBase(field, 0, 8);
    else
        whole = digitsOfBase(field, 0, 10);
    if (!whole)
        return false;
    errno = 0;
    const unsigned long long value = std::strtoull(field.c_str(), nullptr, 0);
    if (errno == ERANGE || value >= 4294967295ULL)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

int parseOverrideIdFields(std::string& line, char& action, std::string& selector, std::string& newName,
                          std::string& password, uint32_t& id)
{
    int count = 0;
    if (!line.empty() && isAction(line[0])) {
        action = line[0];
        selector = popOverrideField(line);
        count = 2;
        if (line.empty())
            return count;
    } else {
        action = 0;
        selector.clear();
    }
    newName = popOverrideField(line);
    if (line.empty())
        return count + 1;
    password = popOverrideField(line);
    if (line.empty())
        return count + 2;
    const std::string idField = popOverrideField(line);
    overrideIdValue(idField, id);
    return count + 3;
}

OverrideList getPasswdOverrideList()
{
    return Props().getValueList("nss.passwd.override", "file:/etc/tolvenor/passwd.ovr");
}

OverrideList getGroupOverrideList()
{
    return Props().getValueList("nss.group.override", "file:/etc/tolvenor/group.ovr");
}

bool overridesInForce(const OverrideList& list)
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr || !agent->agentIsDaemon() || !list || list->empty())
        return false;
    return !(list->size() == 1 && (list->front() == kPasswdDefaultEntry || list->front() == kGroupDefaultEntry));
}

bool NssOverridesInEffect()
{
    return overridesInForce(getPasswdOverrideList()) || overridesInForce(getGroupOverrideList());
}

std::string OverrideAlias(const OverrideList& list, const std::string& name)
{
    if (!overridesInForce(list))
        return name;
    const LoggerPtr logger = overrideLogger();
    for (const std::string& entry : *list) {
        if (entry.empty() || !isAction(entry[0]))
            continue;
        std::string line = entry;
        const std::string selector = popOverrideField(line);
        const std::string newName = line.empty() ? std::string() : popOverrideField(line);
        VEXO_LOG(logger, Logger::TRACE, "OverrideAlias(%s) \"%s\", parsed %c%s:%s", name.c_str(), entry.c_str(),
                 entry[0], selector.c_str(), newName.c_str());
        if (entry[0] == '-' && selector == name)
            return name;
        if (newName == name && !selector.empty())
            return entry[0] == '+' && selector[0] != '@' ? selector : name;
    }
    return name;
}

std::string OverrideAlias(const OverrideList& list, uint32_t id)
{
    if (!overridesInForce(list))
        return {};
    const LoggerPtr logger = overrideLogger();
    for (const std::string& entry : *list) {
        std::string line = entry;
        char action = 0;
        std::string selector;
        std::string newName;
        std::string password;
        // An entry without a usable id never matches, not even id 0.
        uint32_t entryId = id == 0 ? 1 : 0;
        const int count = parseOverrideIdFields(line, action, selector, newName, password, entryId);
        VEXO_LOG(logger, Logger::TRACE, "OverrideAlias(%d) \"%s\", parsed %c%s:%s:%s:%u", static_cast<int>(id),
                 entry.c_str(), action != 0 ? action : ' ', selector.c_str(), newName.c_str(), password.c_str(),
                 entryId);
        if (count == 5 && entryId == id && !selector.empty())
            return action == '+' && selector[0] != '@' ? selector : std::string();
    }
    return {};
}

}  // namespace vexo
