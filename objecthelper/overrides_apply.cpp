// The override lists applied to user and group objects. A unit of its own:
// a test program may link scripted definitions of these in its place.
#include <algorithm>

#include "adobject/entry_value.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/overrides.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::overrideLogger;

// A record under the name of the step it reports on.
template <typename... Args>
void logAs(int level, const char* function, const char* format, Args... args)
{
    const LoggerPtr logger = overrideLogger();
    if (logger && logger->isLevelEnabled(level))
        logger->log(level, __FILE__, __LINE__, function, format, args...);
}

void rename(ADObject& object, const std::string& name)
{
    object["_OverriddenName"] = entryValue(object, "_UnixName");
    object["_UnixName"] = name;
    object["_UnixnameOver"] = "TRUE";
}

// The first entry of the list that selects the object; "" when none.
const std::string* firstMatch(const OverrideList& list, ADObject& object)
{
    for (const std::string& entry : *list) {
        if (MatchEntry(entry, object))
            return &entry;
    }
    return nullptr;
}

// An override member list gives way to the directory's again.
void withdrawMembershipOverride(ADObject& group)
{
    if (group.attributeExists("_MembershipOver", true) && toUpper(entryValue(group, "_MembershipOver")) == "TRUE") {
        group["_MembershipOver"] = "FALSE";
        group.removeAttribute("_Members");
        group.removeAttribute("_MembershipAcquired");
    }
}

// An id field applied to attribute; a field that spells no usable id is
// reported and changes nothing.
bool overrideId(const std::string& entry, const std::string& field, uint32_t& id)
{
    if (overrideIdValue(field, id))
        return true;
    VEXO_LOG(overrideLogger(), Logger::WARN, "Bad override entry %s", entry.c_str());
    return false;
}

}  // namespace

bool ApplyUserOverrides(ADObject& user)
{
    const OverrideList list = getPasswdOverrideList();
    user["_UnixnameOver"] = "FALSE";
    if (!overridesInForce(list))
        return true;
    const std::string* entry = firstMatch(list, user);
    if (entry == nullptr) {
        logAs(Logger::DEBUG, "NssOverrideUser", "User %s didn't match anything in override, removing",
              entryValue(user, "_UnixName").c_str());
        return false;
    }
    if ((*entry)[0] == '-') {
        VEXO_LOG(overrideLogger(), Logger::DEBUG, "removing user %s due to override %s",
                 entryValue(user, "_UnixName").c_str(), entry->c_str());
        return false;
    }
    const size_t colon = entry->find(':');
    if (colon == std::string::npos) {
        VEXO_LOG(overrideLogger(), Logger::WARN, "Bad override entry %s", entry->c_str());
        return true;
    }
    std::string rest = entry->substr(colon);
    for (int field = 0; field < 7 && rest.size() > 1; ++field) {
        const std::string value = popOverrideField(rest);
        if (value.empty() || field == 1)
            continue;
        VEXO_LOG(overrideLogger(), Logger::DEBUG, "passwd override replacing field %d with %s", field, value.c_str());
        uint32_t id = 0;
        switch (field) {
        case 0:
            rename(user, value);
            break;
        case 2:
            if (overrideId(*entry, value, id))
                user["_Uid"] = static_cast<int>(id);
            break;
        case 3:
            if (overrideId(*entry, value, id))
                user["_Gid"] = static_cast<int>(id);
            break;
        case 4:
            user["_GECOS"] = value;
            break;
        case 5:
            user["_HomeDirectory"] = value;
            break;
        default:
            user["_LoginShell"] = value;
            break;
        }
    }
    return true;
}

bool ApplyGroupOverrides(ADObject& group)
{
    const OverrideList list = getGroupOverrideList();
    group["_UnixnameOver"] = "FALSE";
    if (!overridesInForce(list)) {
        withdrawMembershipOverride(group);
        return true;
    }
    const std::string* entry = firstMatch(list, group);
    if (entry == nullptr) {
        logAs(Logger::DEBUG, "NssOverrideGroup", "Group %s didn't match anything in override, removing",
              entryValue(group, "_UnixName").c_str());
        return false;
    }
    if ((*entry)[0] == '-') {
        VEXO_LOG(overrideLogger(), Logger::DEBUG, "removing group %s due to override %s",
                 entryValue(group, "_UnixName").c_str(), entry->c_str());
        return false;
    }
    const size_t colon = entry->find(':');
    if (colon == std::string::npos) {
        VEXO_LOG(overrideLogger(), Logger::WARN, "Bad group override entry %s", entry->c_str());
        return true;
    }
    withdrawMembershipOverride(group);
    std::string rest = entry->substr(colon);
    for (int field = 0; field < 4 && rest.size() > 1; ++field) {
        const std::string value = popOverrideField(rest);
        if (value.empty() || field == 1)
            continue;
        VEXO_LOG(overrideLogger(), Logger::DEBUG, "group override replacing field %d with %s", field, value.c_str());
        if (field == 0) {
            rename(group, value);
        } else if (field == 2) {
            uint32_t gid = 0;
            if (!overrideId(*entry, value, gid))
                continue;
            const int current = getIntAttr(group, "_Gid", 0);
            if (static_cast<int>(gid) != current) {
                group["_OverriddenId"] = current;
                group["_Gid"] = static_cast<int>(gid);
            }
        } else {
            ADAttribute& members = group["_Members"];
            members = ADValues{};
            members.addList(value, true, false);
            members.m_values.sort();
            group["_MembershipOver"] = "TRUE";
        }
    }
    return true;
}

}  // namespace vexo
