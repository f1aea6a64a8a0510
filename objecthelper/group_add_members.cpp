// One fetched or cached member object after another added to the group
// being expanded: a foreign principal stands for the object its SID names,
// a nested group is expanded (or taken as cached while fresh) and merged,
// any other member adds its Unix name, key, overridden name and SID.
#include <algorithm>
#include <string>

#include "adobject/entry_value.h"
#include "binding/ldapbind.h"
#include "objecthelper/group_cache_ops.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/group_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

using objecthelper_detail::DIRECTORY_ONLY;

// The one LDAP result for which a nested group is dropped; other results end the parent's
// expansion too.
constexpr int NO_SUCH_OBJECT = 32;
const char* const ADD = "addMembersToGroup";

// Appended as they come (modified, not from the image); the walk sorts.
void append(ADAttribute& to, const std::string& value) { to.add(value, true, false); }

// Appends a copy of the values, so the nested group keeps its own list. A missing attribute adds
// nothing.
void appendAll(ADAttribute& to, ADObject& from, const char* name)
{
    if (from.attributeExists(name, false))
        to.add(ADValues(from[name].m_values));
}

// The object a foreign security principal's SID names in its forest; the
// null handle (after its line) when it cannot be found.
ADObject resolveForeign(ADObject& member, const std::string& gdn, const std::string& mdn, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupWalkLogger();
    HelperAgent* agent = helperAgent();
    ADObject found(static_cast<ADObjectImpl*>(nullptr));
    try {
        // Without an agent the handle stays null and takes the same path as a SID that was not
        // found.
        if (agent != nullptr)
            found = agent->find(member.getSID(), GroupObjectHelper::userOrGroupAttrList(), cacheOps);
    } catch (const VEXOException& error) {
        GROUP_LOG(logger, ADD, Logger::DEBUG, "Couldn't find group (%s) member (%s): %s", gdn.c_str(), mdn.c_str(),
                  error.what());
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    if (isEmptyObject(found)) {
        GROUP_LOG(logger, ADD, Logger::DEBUG, "Couldn't find group (%s) member (%s)", gdn.c_str(), mdn.c_str());
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    return found;
}

}  // namespace

// Appends to the group's lists without sorting or removing duplicates; finishLists does that at
// the end of the walk. Returns true when at least one nested group was left out because this walk
// had already met it and its members are not known to be in this group yet. The caller then marks
// the group incomplete.
bool addMembersToGroup(ADObject& group, const ADObjectList& members, DoneGroups& doneGroups,
                       ADAttribute& membersAttr, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupWalkLogger();
    const std::string gdn = entryValue(group, "_dn");
    // These references are held through the whole loop, which also sets another attribute on the
    // same group, so they rely on attributes staying in place when one is added.
    ADAttribute& expanded = group["_ExpandedADMembers"];
    ADAttribute& membersDN = group["_MembersDN"];
    ADAttribute& membersOvrd = group["_MembersOvrd"];
    ADAttribute& subGroups = group["_SubGroups"];
    bool skipped = false;
    // The loop works on its own handle, so replacing a foreign principal below does not change the
    // caller's list.
    for (ADObject member : *members) {
        std::string mdn = entryValue(member, "_dn");
        if (member.getCategory() == "Foreign-Security-Principal") {
            member = resolveForeign(member, gdn, mdn, cacheOps);
            if (!member)
                continue;
            // The name has to be read again: the checks against doneGroups and "_SubGroups" need
            // the DN of the real object, not that of the principal standing for it.
            mdn = entryValue(member, "_dn");
            GROUP_LOG(logger, ADD, Logger::DEBUG, "Adding foreign %s to group %s from AD", mdn.c_str(), gdn.c_str());
        }
        if (member.getCategory() == "Group") {
            // A group already met is harmless if its members came in by another route. Say A holds
            // B and C, and B holds C: merging B puts C into A's "_SubGroups", so C is then passed
            // over quietly. In a loop where A holds B and B holds A, B finds A in doneGroups but
            // not in its own "_SubGroups", and reports a skip.
            if (std::find(doneGroups.begin(), doneGroups.end(), mdn) != doneGroups.end()) {
                const ADValues& known = subGroups.m_values;
                if (std::find(known.begin(), known.end(), mdn) != known.end())
                    continue;
                GROUP_LOG(logger, ADD, Logger::DEBUG, "group %s skipping subgroup %s ", gdn.c_str(), mdn.c_str());
                skipped = true;
                continue;
            }
            GROUP_LOG(logger, ADD, Logger::DEBUG, "group %s adding subgroup %s", gdn.c_str(), mdn.c_str());
            if (GroupObjectHelper::_chkMemberRefresh(member, cacheOps, (cacheOps & DIRECTORY_ONLY) != 0 ? 1 : 0) != 0) {
                try {
                    fetchGroupUsers(member, doneGroups, cacheOps);
                } catch (const LDAPException& error) {
                    // A group deleted from the directory adds nothing and does not make the parent
                    // incomplete. Any other error is passed on, so the parent fails as well and
                    // falls back to its old lists.
                    if (error.rc() != NO_SUCH_OBJECT)
                        throw;
                    GROUP_LOG(logger, ADD, Logger::INFO, "_FetchGrpUsers Skip subgroup: %s deleted from AD.",
                              mdn.c_str());
                    continue;
                }
            } else {
                // The walk enters a group in doneGroups by itself; one taken from the cache has to
                // be entered here, or a later mention would be merged again.
                doneGroups.push_back(mdn);
            }
            // The nested lists are already flat, so one merge brings in every level below. If B's
            // "_SubGroups" holds C, the parent receives C from B and then B itself.
            appendAll(membersAttr, member, "_Members");
            appendAll(membersDN, member, "_MembersDN");
            appendAll(membersOvrd, member, "_MembersOvrd");
            appendAll(expanded, member, "_ExpandedADMembers");
            appendAll(subGroups, member, "_SubGroups");
            append(subGroups, mdn);
            // Incompleteness travels upwards through this flag, apart from the return value, which
            // only reports groups skipped at this level.
            if (isTrueValue(member, "_SubGroupsIncompletelyExpanded")) {
                group["_SubGroupsIncompletelyExpanded"] = "TRUE";
                GROUP_LOG(logger, ADD, Logger::DEBUG,
                          "group %s is incompletely expanded as one of its direct sub group is incompletely expanded",
                          gdn.c_str());
            }
            continue;
        }
        if (member.attributeExists("_UnixName", true)) {
            GROUP_LOG(logger, ADD, Logger::DEBUG, "group %s adding member %s", gdn.c_str(), mdn.c_str());
            const std::string name = entryValue(member, "_UnixName");
            append(membersAttr, name);
            GROUP_LOG(logger, ADD, Logger::DEBUG, "adding unix member %s", name.c_str());
            // The lists are later sorted one by one, so a position in one says nothing about the
            // same position in another.
            append(membersDN, sam::GetPrincipalDN(member));
            if (isTrueValue(member, "_UnixnameOver")) {
                const std::string overridden = entryValue(member, "_OverriddenName");
                append(membersOvrd, overridden);
                GROUP_LOG(logger, ADD, Logger::DEBUG, "user %s is overridden to %s", name.c_str(), overridden.c_str());
            } else {
                GROUP_LOG(logger, ADD, Logger::DEBUG, "user %s is not overridden", name.c_str());
            }
        } else {
            GROUP_LOG(logger, ADD, Logger::DEBUG, "No Unix information for %s, not adding to group %s", mdn.c_str(),
                      gdn.c_str());
        }
        // Reached by members without a Unix name too, so the SID list covers them all. Nested
        // groups have left the loop before this point: their members' SIDs are merged, their own
        // is not added.
        append(expanded, member.getSID().toString());
    }
    return skipped;
}

}  // namespace vexo
