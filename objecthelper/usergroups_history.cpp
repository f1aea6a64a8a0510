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

// Removes the items whose SID is one of the user's former ones; items
// without a SID stay. objects: the items are group objects (their removal
// is logged at INFO), else SID texts.
template <typename Items, typename SidOf, typename NameOf>
bool removeFormerSids(ADObject& user, Items& items, SidOf sidOf, NameOf nameOf, bool objects)
{
    const std::vector<SID> history = historyOf(user);
    if (history.empty())
        return false;
    const LoggerPtr logger = userGroupsLogger();
    bool changed = false;
    for (auto it = items.begin(); it != items.end();) {
        const SID sid = sidOf(*it);
        if (sid.isNull()) {
            VEXO_LOG(logger, Logger::DEBUG, "No SID for group %s", nameOf(*it).c_str());
            ++it;
            continue;
        }
        if (!inHistory(history, sid)) {
            ++it;
            continue;
        }
        const std::string text = sid.toString();
        const std::string dn = entryValue(user, "_dn");
        if (objects)
            VEXO_LOG(logger, Logger::INFO, "Removing SID %s from group object list (in sidHistory) for user %s",
                     text.c_str(), dn.c_str());
        else
            VEXO_LOG(logger, Logger::DEBUG, "Removing SID %s from group list (in sidHistory) for user %s",
                     text.c_str(), dn.c_str());
        it = items.erase(it);
        changed = true;
    }
    return changed;
}

}  // namespace

bool fixGroupList(ADObject& user, ADAttribute& sids)
{
    if (sids.empty())
        return false;
    const bool changed = removeFormerSids(
        user, sids.m_values, [](const std::string& value) { return SID(value); },
        [](const std::string& value) { return value; }, false);
    if (changed)
        sids.m_dirty = true;
    return changed;
}

bool fixGroupList(ADObject& user, ADObjectList& groups)
{
    if (!groups || groups->empty())
        return false;
    return removeFormerSids(
        user, *groups, [](ADObject& group) { return group.getSID(); },
        [](ADObject& group) { return entryValue(group, "_dn"); }, true);
}

}  // namespace vexo
