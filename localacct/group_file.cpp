// Merging the zone groups into "/etc/group".
#include <string>

#include "hostconfig/conf_util.h"
#include "localacct/account_rewrite.h"
#include "localacct/handler.h"
#include "localacct/lah_logger.h"
#include "localacct/login_defs.h"
#include "localacct/rewrite_support.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using localacct::lahLogger;

using localacct::AccountRewrite;
using localacct::findByName;
using localacct::PendingEvents;

constexpr uint32_t kGroupAdded = 1000;
constexpr uint32_t kGroupFailed = 1001;
constexpr uint32_t kGroupRemoved = 1100;

const char kSecurityGroup[] = "/etc/security/group";

using Handler = LocalAccountHandler;

// Some group of the list has one of the names among its members.
bool listsAny(const Handler::GroupList& groupList, const Handler::NameSet& names)
{
    for (const auto& line : groupList) {
        if (!line.record)
            continue;
        for (const std::string& member : line.record->members) {
            if (names.count(member) != 0)
                return true;
        }
    }
    return false;
}

// The line of an unmanaged group without the users a rewrite removed
// (as userdel does), or the line unchanged.
Handler::FileLine<Handler::LocalGroup> withoutRemovedMembers(const Handler::FileLine<Handler::LocalGroup>& line,
                                                             const Handler::NameSet& removedUsers)
{
    if (!line.record || removedUsers.empty())
        return line;
    const Handler::LocalGroup& group = *line.record;
    auto kept = std::make_shared<Handler::LocalGroup>(group);
    kept->members.clear();
    for (const std::string& member : group.members) {
        if (removedUsers.count(member) == 0) {
            kept->members.push_back(member);
            continue;
        }
        VEXO_LOG(lahLogger(), Logger::DEBUG, "removed local user %s from the members of local group %s",
                 member.c_str(), group.name.c_str());
    }
    if (kept->members.size() == group.members.size())
        return line;
    Handler::FileLine<Handler::LocalGroup> changed{kept, kept->line(), line.newline};
    return changed;
}

}  // namespace

int LocalAccountHandler::updateLocalGroupFile(const GroupList& groupList, GroupMap& zoneGroups)
{
    const LoggerPtr logger = lahLogger();
    const std::string& path = m_files.group;
    PendingEvents events;
    try {
        GroupSet enabledSet, removedSet;
        filterManagedGroupProfiles(zoneGroups, groupIds(groupList), enabledSet, removedSet);
        if (enabledSet.empty() && removedSet.empty() && !m_groupStrict && !listsAny(groupList, m_removedUsers)) {
            VEXO_LOG(logger, Logger::DEBUG, "There's no managed local group, no need to update local group file.");
            return LOCAL_FILE_NOT_MANAGED;
        }
        removeLocalGroupAttrs(GroupSet(removedSet));
        ObjSet attrAccounts;
        for (const LocalGroupPtr& z : enabledSet) {
            auto account = std::make_shared<LocalObj>();
            account->kind = LOCAL_KIND_GROUP;
            account->name = z->name;
            account->state = z->state;
            account->extAttrs = z->extAttrs;
            attrAccounts.insert(account);
        }
        const auto attributeHooks = [&] {
            removeLocalObjAttrsFromFile(kSecurityGroup, ObjSet(attrAccounts));
            addLocalObjAttrsToFile(ObjSet(attrAccounts));
        };

        GroupList kept;
        std::vector<LocalGroupPtr> managed;
        bool changed = false;
        VEXO_LOG(logger, Logger::DEBUG, "Start checking for enable/remove/disable groups in existing local group list");
        for (const FileLine<LocalGroup>& line : groupList) {
            if (!line.record) {
                kept.push_back(line);
                continue;
            }
            const LocalGroup& g = *line.record;
            if (findByName(managed, g.name)) {
                VEXO_LOG(logger, Logger::DEBUG, "Duplicated group entry for local group %s, delete it.", g.name.c_str());
                changed = true;
            } else if (findByName(removedSet, g.name)) {
                // Every line of a removed name goes, each with its event.
                VEXO_LOG(logger, Logger::DEBUG, "removed local group %s", g.name.c_str());
                events.emplace_back(kGroupRemoved, g.name);
                changed = true;
            } else if (LocalGroupPtr z = findByName(enabledSet, g.name)) {
                changed = changed || g.gid != z->gid || g.members != z->members;
                managed.push_back(z);
                enabledSet.erase(z);
            } else {
                FileLine<LocalGroup> unmanaged = withoutRemovedMembers(line, m_removedUsers);
                changed = changed || unmanaged.record != line.record;
                kept.push_back(std::move(unmanaged));
            }
        }

        if (m_groupStrict) {
            // The host's own groups stay: gid 0, and every system group
            // (below GID_MIN, and nogroup), as groupadd -r separates them.
            const unsigned long long gidMin = m_gidMin.load();
            GroupList strict;
            GroupSet dropped;
            for (const FileLine<LocalGroup>& line : kept) {
                if (line.record) {
                    const LocalGroup& group = *line.record;
                    const localacct::StrictKeep keep = localacct::strictKeeps(group.gid, gidMin);
                    if (keep == localacct::StrictKeep::No) {
                        changed = true;
                        dropped.insert(line.record);
                        continue;
                    }
                    if (keep == localacct::StrictKeep::IdZero && group.name != "root") {
                        VEXO_LOG(logger, Logger::DEBUG,
                                 "The group's name is \"%s\", but its gid is \"%s\", then will not delete this group.",
                                 group.name.c_str(), group.gid.c_str());
                    } else if (keep == localacct::StrictKeep::SystemId) {
                        VEXO_LOG(logger, Logger::DEBUG, "Keeping system group %s (gid %s) in strict mode",
                                 group.name.c_str(), group.gid.c_str());
                    }
                }
                strict.push_back(line);
            }
            kept.swap(strict);
            removeLocalGroupAttrs(dropped);
        }

        if (enabledSet.empty() && !changed) {
            VEXO_LOG(logger, Logger::DEBUG, "remove and add local group attributes for enabled groups");
            attributeHooks();
            audit(events);
            return LOCAL_FILE_UNCHANGED;
        }

        AccountRewrite files;
        if (!files.open(path)) {
            const std::string reason = "File does not exist";
            VEXO_LOG(logger, Logger::WARN, "Failed to update local %s with managed local group's profiles: %s",
                     path.c_str(), reason.c_str());
            audit(kGroupFailed, reason);
            return LOCAL_FILE_FAILED;
        }
        files.copyLines(groupList);
        for (const FileLine<LocalGroup>& line : kept)
            files.writeLine(line.text());
        for (const LocalGroupPtr& z : managed)
            files.writeLine(z->line());
        for (const LocalGroupPtr& z : enabledSet) {
            files.writeLine(z->line());
            events.emplace_back(kGroupAdded, z->name);
        }
        const bool written = files.close();
        files.postProcess(written ? EDIT_CHANGED : EDIT_FAILED, path);
        int result = LOCAL_FILE_REWRITTEN;
        if (written) {
            VEXO_LOG(logger, Logger::INFO, "Local group file is updated successfully");
            audit(events);
        } else {
            audit(kGroupFailed, "Failed to save local group file");
            result = LOCAL_FILE_FAILED;
        }
        VEXO_LOG(logger, Logger::DEBUG, "remove and add local group attributes for enabled groups");
        attributeHooks();
        return result;
    } catch (const std::exception& e) {
        VEXO_LOG(logger, Logger::ERROR, "Failed to update local group file: %s", e.what());
        audit(kGroupFailed, e.what());
        return LOCAL_FILE_FAILED;
    }
}

}  // namespace vexo
