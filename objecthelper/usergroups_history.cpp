// The removal of a user's former SIDs ("sIDHistory") from a group list: a
// unit of its own, so the agent's group walk does not bring the user helper
// (and its index files) into programs that have no cache.
#include <algorithm>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/usergroups_log.h"
#include "objecthelper/usergroupsoh.h"

namespace vexo {

namespace {

// The user's former SIDs; empty when none.
std::vector<SID> historyOf(ADObject& user)
{
    std::vector<SID> history;
    if (!user.attributeExists("sIDHistory", true))
        return history;
    for (const std::string& value : user["sIDHistory"].m_values)
        history.emplace_back(value);
    return history;
}

bool inHistory(const std::vector<SID>& history, const SID& sid)
{
    return std::any_of(history.begin(), history.end(),
                       [&](const SID& former) { return !former.isNull() && former.getBinary() == sid.getBinary(); });
}

}  // namespace

bool fixGroupList(ADObject& user, ADAttribute& sids)
{
    if (sids.empty())
        return false;
    const std::vector<SID> history = historyOf(user);
    if (history.empty())
        return false;
    const LoggerPtr logger = userGroupsLogger();
    bool changed = false;
    for (auto it = sids.m_values.begin(); it != sids.m_values.end();) {
        const SID sid(*it);
        if (sid.isNull()) {
            VEXO_LOG(logger, Logger::DEBUG, "No SID for group %s", it->c_str());
            ++it;
            continue;
        }
        if (inHistory(history, sid)) {
            VEXO_LOG(logger, Logger::DEBUG, "Removing SID %s from group list (in sidHistory) for user %s",
                     sid.toString().c_str(), entryValue(user, "_dn").c_str());
            it = sids.m_values.erase(it);
            sids.m_dirty = true;
            changed = true;
            continue;
        }
        ++it;
    }
    return changed;
}

bool fixGroupList(ADObject& user, ADObjectList& groups)
{
    if (!groups || groups->empty())
        return false;
    const std::vector<SID> history = historyOf(user);
    if (history.empty())
        return false;
    const LoggerPtr logger = userGroupsLogger();
    bool changed = false;
    for (auto it = groups->begin(); it != groups->end();) {
        const SID sid = it->getSID();
        if (sid.isNull()) {
            VEXO_LOG(logger, Logger::DEBUG, "No SID for group %s", entryValue(*it, "_dn").c_str());
            ++it;
            continue;
        }
        if (inHistory(history, sid)) {
            VEXO_LOG(logger, Logger::INFO, "Removing SID %s from group object list (in sidHistory) for user %s",
                     sid.toString().c_str(), entryValue(user, "_dn").c_str());
            it = groups->erase(it);
            changed = true;
            continue;
        }
        ++it;
    }
    return changed;
}

}  // namespace vexo
