// What the agent daemon keeps in step with the override lists: the member
// lists of the passwd list's '@group' selectors, and the members the
// host's own group file gives a group.
#include <algorithm>

#include "adobject/entry_value.h"
#include "objecthelper/group_membership_hooks.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/overrides.h"
#include "objecthelper/userlookup.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using objecthelper_detail::overrideLogger;

// The member lists rebuilt now (the 0x008 bit: refresh even when fresh).
constexpr CacheOps kRefreshOps = CACHE_OPS_DEFAULT | 0x008;

}  // namespace

void NssRefreshPasswdOverrideGroups()
{
    const OverrideList list = getPasswdOverrideList();
    if (!overridesInForce(list))
        return;
    const LoggerPtr logger = overrideLogger();
    for (const std::string& entry : *list) {
        if (entry.size() < 2 || (entry[0] != '+' && entry[0] != '-') || entry[1] != '@')
            continue;
        VEXO_LOG(logger, Logger::TRACE, "Refresh NSS group: %s", entry.c_str());
        std::string line = entry;
        const std::string selector = popOverrideField(line);
        ADObject group = findMembershipGroup(selector.substr(1), true, CACHE_OPS_DEFAULT);
        if (!hasObject(group) || isNegativeEntry(group)) {
            VEXO_LOG(logger, Logger::WARN, "Invalid group entry %s in password overrides. Group not found.",
                     entry.c_str());
            continue;
        }
        if (groupMembershipHooks().refreshGroupUsers != nullptr)
            groupMembershipHooks().refreshGroupUsers(group, kRefreshOps);
    }
}

void AddLocalGroupMembers(ADObject& group)
{
    const std::string name = entryValue(group, "_UnixName");
    if (name.empty())
        return;
    const uint32_t gid = getUIntAttr(group, "_Gid", 0);
    const std::shared_ptr<const ValueList> lines = Props().getValueList("agentrix.local.group.file", "file:/etc/group");
    const LoggerPtr logger = overrideLogger();
    for (const std::string& text : *lines) {
        std::string line = text;
        char action = 0;
        std::string selector;
        std::string lineName;
        std::string password;
        uint32_t lineGid = 0;
        const int count = parseOverrideIdFields(line, action, selector, lineName, password, lineGid);
        const std::string members = popOverrideField(line);
        VEXO_LOG(logger, Logger::TRACE, "AddLocalGroupMembers(%s) \"%s\", parsed %s:%s:%u:%s", name.c_str(),
                 text.c_str(), lineName.c_str(), password.c_str(), lineGid, members.c_str());
        if (count != 3 || lineGid != gid || lineName != name)
            continue;
        VEXO_LOG(logger, Logger::DEBUG, "Add local users %s to group %s", members.c_str(), name.c_str());
        if (!members.empty()) {
            ADAttribute& list = group["_Members"];
            list.addList(members, true, false);
            list.m_values.sort();
            list.m_values.unique();
        }
        return;
    }
}

}  // namespace vexo
