// Role assignments into assignment: one row per role and principal, the
// principal's type decided where the data leave it open, directory groups
// written as their SID text with their members, local groups collected for
// the local expansion. An assignment that fails is skipped with a WARN.
#include "kq/samloader.h"

#include <cstdint>
#include <vector>

#include "agent/adagent.h"
#include "binding/binding.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "discovery/netstate.h"
#include "kq/samloader_log.h"
#include "kq/samparser.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo::sam {

namespace {

constexpr const char* kMembersAttr = "msDS-MembersForAzRole";
constexpr const char* kLocalMembersAttr = "displayName";
constexpr const char* kLocalHost = "@localhost";
// Lower case on purpose: the search for it runs on a DN that has already been through toLower, so
// a mixed-case literal here would not match.
constexpr const char* kForeignPrincipals = ",cn=foreignsecurityprincipals";
constexpr const char* kComputerRoleMark = "$VexoAccessZone";

// Per-user zone work is skipped while the flag is up; it drops on every way
// out of the lookup.
class ShortCircuit {
public:
    // The destructor sets the flag to false instead of restoring an earlier value, so a guard
    // opened inside another guard's scope would drop the flag too early for the outer one. Keep
    // the scopes small and unnested, as both uses here do.
    ShortCircuit() { NetworkState::threadContext().inBulkFetch = true; }
    ~ShortCircuit() { NetworkState::threadContext().inBulkFetch = false; }
    ShortCircuit(const ShortCircuit&) = delete;
    ShortCircuit& operator=(const ShortCircuit&) = delete;
};

bool isNegative(ADObject& object) { return object.attributeExists("_negativeResponse", false); }

// An object can be present and still record that the lookup found nothing, so both tests are
// needed before its attributes or SID are used.
bool found(ADObject& object) { return !isEmptyObject(object) && !isNegative(object); }

// Whether the member is a directory group. An unreachable server passes
// on; any other failure answers false.
bool IsGroup(const std::string& member, CacheOps cacheOps)
{
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "IsGroup: %s", member.c_str());
    try {
        ADObject object;
        {
            // The inner block ends the guard right after the lookup, so the found test and the
            // logging run with the flag down again.
            ShortCircuit guard;
            ADAgent* agent = ADAgent::instance(false, false);
            if (agent == nullptr)
                throw BadDataException(__FILE__, __LINE__, "unable to find agent", 0);
            CacheOps ops = cacheOps;
            object = agent->findObject(member, "Group", false, ops);
        }
        if (found(object))
            return true;
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "group not found: %s", member.c_str());
        return false;
    } catch (const std::exception& e) {
        // Answering false here would store a group as user type "u" just because the server could
        // not be reached. The rethrow instead lands in the handler of loadAssignments, which drops
        // the assignment with a WARN.
        if (isServerUnavailable(&e))
            throw;
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "IsGroup() failed to find group: %s", e.what());
        return false;
    }
}

// One row per role id for the principal; nothing is left over between rows.
void writeRows(Sqlite::Statement& insert, const std::vector<int64_t>& roleIds, const std::string& ptype,
               const std::string& principal, long start, long end, const std::string& computerRole)
{
    // Parameter 1 is not bound, so SQLite inserts NULL for it. Start, end and computer role are
    // bound only when they carry a value, which leaves NULL for "no limit" and "no computer role".
    // This works only as long as no binding of an earlier row survives into the next one. An empty
    // roleIds writes nothing.
    for (const int64_t roleId : roleIds) {
        insert.bind(2, roleId);
        insert.bind(3, ptype);
        insert.bind(4, principal);
        if (start != 0)
            insert.bind(5, static_cast<int64_t>(start));
        if (end != 0)
            insert.bind(6, static_cast<int64_t>(end));
        if (!computerRole.empty())
            insert.bind(7, computerRole);
        insert.execute();
    }
}

}  // namespace

// Walks the role container below scope and turns each object into rows: parse its data for times
// and type, resolve its tasks to role ids, then write one row per role and member. The role table
// must already hold this store's roles, because ids are looked up there by DN. localTime is
// dereferenced and must not be null. The walk itself stands outside the try block, so a failing
// search ends the load while a failing assignment does not.
void SamLoader::loadAssignments(ADObject& store, ADObject& scope, const int64_t* localTime,
                                bool reloadFromDirectory)
{
    auto insert = db->prepare("insert into assignment values(?, ?, ?, ?, ?, ?, ?);");
    auto selectRole = db->prepare("select id from role where dn=?;");
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Loading Role Assignments");

    ADCacheBinding* binding = GetDomainBinding(dnToDomain(scope.getDN()));
    // The container's name repeats the cn of the scope: a scope with cn "web" has its assignments
    // in "AzRoleObjectContainer-web" directly below it.
    const std::string container =
        buildChildDN(scope.getDN(), "AzRoleObjectContainer-" + firstValueOrEmpty(scope, "cn"), "cn");
    // The times come from the store object even when a narrower scope is loaded. Role changes
    // count as well as assignment changes, and either one newer than localTime makes the walk read
    // from the directory.
    const CacheOps cacheOps = DecideCacheops(store, {"_asgTime", "_roleTime"}, *localTime, reloadFromDirectory);
    SectionWalk walk(binding, container, getRoleAttrs(), cacheOps);

    std::string computerRole;
    // Only a scope whose display name carries the mark is a computer role. Its scope name then
    // goes into the last column of each row written below; for other scopes that column stays
    // NULL.
    if (firstValueOrEmpty(scope, "displayName").find(kComputerRoleMark) != std::string::npos)
        computerRole = firstValueOrEmpty(scope, "msDS-AzScopeName");

    ADObject role;
    while (walk.next(role)) {
        try {
            const std::string data = firstValueOrEmpty(role, "msDS-AzApplicationData");
            long start = 0, end = 0;
            std::string ptype;
            if (!data.empty()) {
                // Only the hierarchical format carries a principal type. In a classic zone ptype
                // stays empty, so the local and everyone branches are not taken and each member is
                // classified by IsGroup further down.
                if (level > 1) {
                    std::string customAttr;
                    ParseAssignmentData(data, start, end, ptype, customAttr);
                } else {
                    ParseClassicAssignmentData(data, start, end);
                }
            }

            // The type decides where members are read from: "#" and "%" from the display name, "a"
            // and "x" from nowhere since they name no principal, and the rest, including an empty
            // type, from the directory member attribute.
            const bool local = ptype == "#" || ptype == "%";
            const bool everyone = ptype == "a" || ptype == "x";
            const char* memberAttr = local ? kLocalMembersAttr : everyone ? "" : kMembersAttr;
            VEXO_LOG(loaderLogger(), Logger::DEBUG, "Loading assignment: ptype=%s, attrname=%s", ptype.c_str(),
                     memberAttr);
            if (!everyone && !role.attributeExists(memberAttr, false)) {
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "No members in role assignment, ptype=%s", ptype.c_str());
                continue;
            }

            std::vector<int64_t> roleIds;
            if (role.attributeExists("msDS-TasksForAzRole", false)) {
                const ADValues tasks = role["msDS-TasksForAzRole"].m_values;
                for (const std::string& task : tasks) {
                    // The task value can carry extended DN parts, which have to go before the
                    // comparison with role.dn.
                    const std::string dn = stripExtendedDN(task);
                    try {
                        // The statement is reused for each task, so it is cleared before the new
                        // DN is bound. A task without a role row is logged and left out, and the
                        // remaining tasks still count: with two tasks of which one is unknown,
                        // roleIds ends up with one id.
                        selectRole->clear();
                        selectRole->bind(1, dn);
                        roleIds.push_back(selectRole->queryInt64());
                    } catch (const std::exception& e) {
                        VEXO_LOG(loaderLogger(), Logger::DEBUG, "missing role %s (reason:%s) ", dn.c_str(), e.what());
                    }
                }
            }

            // These types apply without a member list, so one row per role with an empty principal
            // is enough and the member loop is skipped.
            if (everyone) {
                if (roleIds.empty()) {
                    VEXO_LOG(loaderLogger(), Logger::TRACE,
                             "Skip role assignment have no role: assignment ptype=%s", ptype.c_str());
                } else {
                    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Adding role(s) for special entity, ptype=%s",
                             ptype.c_str());
                    writeRows(*insert, roleIds, ptype, "", start, end, computerRole);
                }
                continue;
            }

            const ADValues members = role[memberAttr].m_values;
            // An exception for one member leaves this loop and ends the whole assignment. Rows
            // written for the members before it stay in the table, since the handler only logs.
            for (const std::string& member : members) {
                std::string principal;
                std::string memberType = ptype;
                if (local) {
                    // Local names are stored as "alice@localhost" for a user and
                    // "%wheel@localhost" for a group. The suffix is cut first and then, for type
                    // "%", the leading percent sign, which leaves "alice" and "wheel".
                    const size_t at = member.find(kLocalHost);
                    if (at == std::string::npos)
                        throw BadDataException(__FILE__, __LINE__,
                                               stringPrintf("Invalid local user/group format: %s", member.c_str()), 0);
                    principal = member.substr(0, at);
                    if (ptype == "%") {
                        if (principal.empty() || principal[0] != '%')
                            throw BadDataException(
                                __FILE__, __LINE__,
                                stringPrintf("Invalid local group format: %s", principal.c_str()), 0);
                        principal.erase(0, 1);
                        ADObject directoryGroup;
                        {
                            ShortCircuit guard;
                            directoryGroup = GroupObjectHelper::findGroupByUnixName(principal, false, kOpsDefault);
                        }
                        // A directory group with this Unix name takes the name away from the local
                        // group, so no row is written and the name does not reach
                        // assignedLocalGroups. Only this member is passed over; the loop goes on
                        // with the next.
                        if (found(directoryGroup)) {
                            VEXO_LOG(loaderLogger(), Logger::DEBUG,
                                     "Ignore the role-assignment on the AD group with format of local group: %s",
                                     principal.c_str());
                            continue;
                        }
                    }
                } else {
                    principal = toLower(stripExtendedDN(member));
                    // Each untyped member is judged by itself.
                    if (memberType.empty())
                        memberType = IsGroup(member, cacheOps) ? "g" : "u";
                    // A principal from another forest is stood for by an object such as
                    // "cn=s-1-5-21-7,cn=foreignsecurityprincipals,dc=a,dc=b". Cutting at the
                    // container leaves "cn=s-1-5-21-7", with no ",dc=" in it, and the group branch
                    // below relies on that to tell foreign groups from local directory ones.
                    const size_t foreign = principal.find(kForeignPrincipals);
                    if (foreign != std::string::npos)
                        principal.erase(foreign);
                }

                if (roleIds.empty()) {
                    VEXO_LOG(loaderLogger(), Logger::TRACE, "Skip role assignment have no role: %s",
                             principal.c_str());
                    continue;
                }
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "Adding role(s) for %s, ptype=%s", principal.c_str(),
                         memberType.c_str());

                ADObject group;
                if (memberType == "g") {
                    // The lookup uses the member value as read, not the lowered and possibly
                    // shortened principal.
                    group = fetchGroupMembersDN(member);
                    if (!found(group)) {
                        // The lookup may have returned a negative object, which is still a set
                        // handle. Resetting it keeps the check after writeRows from expanding a
                        // group that was not found.
                        group = ADObject(static_cast<ADObjectImpl*>(nullptr));
                        if (principal.find(",dc=") != std::string::npos) {
                            VEXO_LOG(loaderLogger(), Logger::INFO,
                                     "Cannot find group '%s'.Failed to add role assigned to the Ad group to KQ "
                                     "cache!",
                                     principal.c_str());
                            continue;
                        }
                        // What is left here is a foreign group such as "cn=s-1-5-21-7", whose
                        // first RDN value in upper case is the SID text "S-1-5-21-7". The row
                        // therefore has the same key form as a group that was found, although no
                        // members are stored for it.
                        principal = toUpper(firstRDNValue(principal));
                        VEXO_LOG(loaderLogger(), Logger::INFO,
                                 "Unable to fetch foreign group object (%s) and its members from foreign forest. "
                                 "Group member are not updated to KQ cache, simply add the role assigned to the "
                                 "group's SID to KQ cache.",
                                 principal.c_str());
                    } else {
                        principal = group.getSID().toString();
                    }
                }

                writeRows(*insert, roleIds, memberType, principal, start, end, computerRole);
                // The names gathered here are the input for expandLocalGroup. A group whose
                // assignment has no known role does not get this far and is not collected.
                if (memberType == "%")
                    assignedLocalGroups.insert(principal);
                if (group)
                    expandGroup(group);
            }
        } catch (const std::exception& e) {
            VEXO_LOG(loaderLogger(), Logger::WARN, "Unable to load role assignment '%s' due to parse error: %s",
                     role.getDN().c_str(), e.what());
        }
    }
}

}  // namespace vexo::sam
