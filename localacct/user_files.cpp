// Merging the zone users into "/etc/passwd" and "/etc/shadow".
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

constexpr uint32_t kEnabledAdded = 100;
constexpr uint32_t kPasswdFailed = 101;
constexpr uint32_t kDisabledAdded = 200;
constexpr uint32_t kUserRemoved = 300;
constexpr uint32_t kUserDisabled = 400;
constexpr uint32_t kUserEnabled = 500;

bool onList(const std::vector<LocalAccountHandler::LocalUserPtr>& list, const std::string& name)
{
    for (const auto& record : list) {
        if (record->name == name)
            return true;
    }
    return false;
}

bool onList(const std::vector<LocalAccountHandler::LocalShadowPtr>& list, const std::string& name)
{
    for (const auto& record : list) {
        if (record->name == name)
            return true;
    }
    return false;
}

}  // namespace

PasswordString LocalAccountHandler::getUserPasswd(bool forShadow, int state, const PasswordString* current)
{
    if (!forShadow && m_shadowExists)
        return PasswordString(m_userPasswordField);
    const std::string_view prefix = m_disabledPrefix;
    const bool none = current == nullptr || current->empty();
    switch (state) {
    case LOCAL_STATE_ENABLED: {
        if (none)
            return PasswordString(prefix);
        std::string_view rest = current->view();
        for (int i = 0; i < 2 && !prefix.empty() && rest.substr(0, prefix.size()) == prefix; ++i)
            rest.remove_prefix(prefix.size());
        return PasswordString(rest.empty() ? prefix : rest);
    }
    case LOCAL_STATE_DISABLED: {
        if (none)
            return PasswordString(prefix);
        if (current->startsWith(prefix))
            return *current;
        PasswordString locked(prefix);
        SecretString joined(prefix.data(), prefix.size());
        joined.append(current->view().data(), current->size());
        locked = std::string_view(joined.data(), joined.size());
        wipeSecret(joined);
        return locked;
    }
    default:
        VEXO_LOG(lahLogger(), Logger::DEBUG, "LocalAccountHandler::getUserPasswd: state %d", state);
        return PasswordString();
    }
}

int LocalAccountHandler::updateLocalPasswdFile(const PasswdList& passwdList, const ShadowList&, UserMap& zoneUsers,
                                               NameSet& added, NameSet& disabled, NameSet& reenabled,
                                               NameSet& removed)
{
    const LoggerPtr logger = lahLogger();
    const std::string& path = m_files.passwd;
    PendingEvents events;
    try {
        m_rewriteUserIds = userIds(passwdList);
        m_removedUsers.clear();
        UserSet enabledSet, removedSet, disabledSet;
        filterManagedUserProfiles(zoneUsers, m_rewriteUserIds, enabledSet, removedSet, disabledSet);
        if (enabledSet.empty() && removedSet.empty() && disabledSet.empty() && !m_userStrict) {
            VEXO_LOG(logger, Logger::DEBUG, "There's no managed local user, no need to update local passwd file.");
            return LOCAL_FILE_NOT_MANAGED;
        }

        PasswdList kept;
        std::vector<LocalUserPtr> managed;
        bool changed = false;
        VEXO_LOG(logger, Logger::DEBUG, "Start checking for enable/remove/disable users in existing local passwd list");
        for (const FileLine<LocalUser>& line : passwdList) {
            if (!line.record) {
                kept.push_back(line);
                continue;
            }
            const LocalUser& e = *line.record;
            if (removed.count(e.name) != 0 || onList(managed, e.name)) {
                VEXO_LOG(logger, Logger::DEBUG, "Duplicated passwd entry for local user %s, delete it.", e.name.c_str());
                changed = true;
            } else if (LocalUserPtr z = findByName(removedSet, e.name)) {
                VEXO_LOG(logger, Logger::DEBUG, "removed local user %s", e.name.c_str());
                events.emplace_back(kUserRemoved, e.name);
                removed.insert(e.name);
                removedSet.erase(z);
                changed = true;
            } else if (LocalUserPtr z = findByName(disabledSet, e.name)) {
                if (!m_shadowExists)
                    z->password = getUserPasswd(false, LOCAL_STATE_DISABLED, &e.password);
                if (e.state != LOCAL_STATE_DISABLED) {
                    VEXO_LOG(logger, Logger::DEBUG, "local user %s marked for disabled", e.name.c_str());
                    events.emplace_back(kUserDisabled, z->name);
                    disabled.insert(z->name);
                    changed = changed || !m_shadowExists;
                }
                changed = changed || !e.sameEntry(*z);
                managed.push_back(z);
                disabledSet.erase(z);
            } else if (LocalUserPtr z = findByName(enabledSet, e.name)) {
                if (e.state != LOCAL_STATE_ENABLED) {
                    VEXO_LOG(logger, Logger::DEBUG, "local user %s enabled", e.name.c_str());
                    events.emplace_back(kUserEnabled, z->name);
                    reenabled.insert(z->name);
                    changed = changed || !m_shadowExists;
                }
                changed = changed || !e.sameEntry(*z);
                if (!m_shadowExists)
                    z->password = getUserPasswd(false, LOCAL_STATE_ENABLED, &e.password);
                managed.push_back(z);
                enabledSet.erase(z);
            } else {
                kept.push_back(line);
            }
        }

        // The users strict mode deletes leave the group lists as the zone's
        // removed users do.
        NameSet strictDeleted;
        if (m_userStrict) {
            // The host's own accounts stay: uid 0, and every system account
            // (below UID_MIN, and nobody), as useradd -r separates them.
            const unsigned long long uidMin = m_uidMin.load();
            PasswdList strict;
            for (const FileLine<LocalUser>& line : kept) {
                if (line.record) {
                    const LocalUser& user = *line.record;
                    const localacct::StrictKeep keep = localacct::strictKeeps(user.uid, uidMin);
                    if (keep == localacct::StrictKeep::No) {
                        strictDeleted.insert(user.name);
                        changed = true;
                        continue;
                    }
                    if (keep == localacct::StrictKeep::IdZero && user.name != "root") {
                        VEXO_LOG(logger, Logger::DEBUG,
                                 "The user's name is \"%s\", but its uid is \"%s\", then will not delete this user.",
                                 user.name.c_str(), user.uid.c_str());
                    } else if (keep == localacct::StrictKeep::SystemId) {
                        VEXO_LOG(logger, Logger::DEBUG, "Keeping system account %s (uid %s) in strict mode",
                                 user.name.c_str(), user.uid.c_str());
                    }
                    m_protectedUsers.insert(user.name);
                }
                strict.push_back(line);
            }
            kept.swap(strict);
            // A name that keeps a line (a second, kept one) keeps its groups.
            for (const FileLine<LocalUser>& line : kept) {
                if (line.record)
                    strictDeleted.erase(line.record->name);
            }
            for (const LocalUserPtr& z : managed)
                strictDeleted.erase(z->name);
        }

        if (enabledSet.empty() && disabledSet.empty() && !changed) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "There's no change for managed local user, no need to update local passwd file.");
            audit(events);
            return LOCAL_FILE_UNCHANGED;
        }

        AccountRewrite files;
        if (!files.open(path)) {
            const std::string reason = "File does not exist";
            VEXO_LOG(logger, Logger::WARN, "Failed to update local %s with managed local user's profiles: %s",
                     path.c_str(), reason.c_str());
            audit(kPasswdFailed, reason);
            return LOCAL_FILE_FAILED;
        }
        // The saved copy holds the old lines as they were read.
        files.copyLines(passwdList);
        for (const FileLine<LocalUser>& line : kept)
            files.writeLine(line.text());
        for (const LocalUserPtr& z : managed)
            files.writeLine(z->line());
        for (const LocalUserPtr& z : enabledSet) {
            files.writeLine(z->line());
            events.emplace_back(kEnabledAdded, z->name);
            added.insert(z->name);
        }
        for (const LocalUserPtr& z : disabledSet) {
            files.writeLine(z->line());
            events.emplace_back(kDisabledAdded, z->name);
            disabled.insert(z->name);
        }
        const bool written = files.close();
        files.postProcess(written ? EDIT_CHANGED : EDIT_FAILED, path);
        if (!written) {
            const std::string reason = "Failed to save local passwd file";
            audit(kPasswdFailed, reason);
            return LOCAL_FILE_FAILED;
        }
        VEXO_LOG(logger, Logger::INFO, "Local passwd file is updated successfully");
        m_removedUsers = removed;
        m_removedUsers.insert(strictDeleted.begin(), strictDeleted.end());
        audit(events);
        return LOCAL_FILE_REWRITTEN;
    } catch (const std::exception& e) {
        VEXO_LOG(logger, Logger::ERROR, "Failed to update local passwd file: %s", e.what());
        audit(kPasswdFailed, e.what());
        return LOCAL_FILE_FAILED;
    }
}

int LocalAccountHandler::updateLocalShadowFile(const ShadowList& shadowList, UserMap& zoneUsers)
{
    if (!m_shadowExists)
        return LOCAL_FILE_UNCHANGED;
    const LoggerPtr logger = lahLogger();
    const std::string& path = m_files.shadow;
    try {
        UserSet enabledSet, removedSet, disabledSet;
        filterManagedUserProfiles(zoneUsers, m_rewriteUserIds, enabledSet, removedSet, disabledSet);
        if (enabledSet.empty() && removedSet.empty() && disabledSet.empty() && !m_userStrict) {
            VEXO_LOG(logger, Logger::DEBUG, "There's no managed local user, no need to update local shadow file.");
            return LOCAL_FILE_NOT_MANAGED;
        }

        ShadowList kept;
        std::vector<LocalShadowPtr> managed;
        bool changed = false;
        for (const FileLine<LocalShadow>& line : shadowList) {
            if (!line.record) {
                kept.push_back(line);
                continue;
            }
            const LocalShadow& s = *line.record;
            if (onList(managed, s.name)) {
                VEXO_LOG(logger, Logger::DEBUG, "Duplicated shadow entry for local user %s, delete it.", s.name.c_str());
                changed = true;
            } else if (findByName(removedSet, s.name)) {
                changed = true;
            } else if (LocalUserPtr z = findByName(disabledSet, s.name)) {
                auto entry = std::make_shared<LocalShadow>(s);
                entry->password = getUserPasswd(true, LOCAL_STATE_DISABLED, &s.password);
                changed = changed || s.state == LOCAL_STATE_ENABLED;
                managed.push_back(entry);
                disabledSet.erase(z);
            } else if (LocalUserPtr z = findByName(enabledSet, s.name)) {
                auto entry = std::make_shared<LocalShadow>(s);
                entry->password = getUserPasswd(true, LOCAL_STATE_ENABLED, &s.password);
                changed = changed || s.state == LOCAL_STATE_DISABLED;
                managed.push_back(entry);
                enabledSet.erase(z);
            } else {
                kept.push_back(line);
            }
        }

        if (m_userStrict) {
            ShadowList strict;
            for (const FileLine<LocalShadow>& line : kept) {
                if (line.record && m_protectedUsers.count(line.record->name) == 0) {
                    changed = true;
                    continue;
                }
                strict.push_back(line);
            }
            kept.swap(strict);
        }

        if (enabledSet.empty() && disabledSet.empty() && !changed) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "There's no change for managed local user, no need to update local shadow file.");
            return LOCAL_FILE_UNCHANGED;
        }

        AccountRewrite files;
        if (!files.open(path)) {
            VEXO_LOG(logger, Logger::DEBUG, "Local shadow file %s does not exist, do nothing", path.c_str());
            return LOCAL_FILE_FAILED;
        }
        files.copyLines(shadowList);
        for (const FileLine<LocalShadow>& line : kept) {
            files.writeLine(line.text());
            if (line.record)
                VEXO_LOG(logger, Logger::DEBUG, "add to shadow (merged): %s", line.record->name.c_str());
        }
        for (const LocalShadowPtr& entry : managed) {
            files.writeLine(entry->line());
            VEXO_LOG(logger, Logger::DEBUG, "add to shadow (merged): %s", entry->name.c_str());
        }
        const struct {
            const UserSet& users;
            int state;
            const char* format;
        } fresh[] = {{enabledSet, LOCAL_STATE_ENABLED, "add to shadow (enabled): %s"},
                     {disabledSet, LOCAL_STATE_DISABLED, "add to shadow (disabled): %s"}};
        for (const auto& group : fresh) {
            for (const LocalUserPtr& z : group.users) {
                LocalShadow entry;
                entry.name = z->name;
                entry.password = getUserPasswd(true, group.state, nullptr);
                files.writeLine(entry.line());
                VEXO_LOG(logger, Logger::DEBUG, group.format, z->name.c_str());
            }
        }
        const bool written = files.close();
        files.postProcess(written ? EDIT_CHANGED : EDIT_FAILED, path);
        if (!written)
            return LOCAL_FILE_FAILED;
        VEXO_LOG(logger, Logger::INFO, "Local shadow file is updated successfully");
        return LOCAL_FILE_REWRITTEN;
    } catch (const std::exception& e) {
        VEXO_LOG(logger, Logger::WARN,
                 "Failed to add users to local shadow file (reason:%s), the local users might not able to set "
                 "password. Please add them to local shadow file manually.",
                 e.what());
        return LOCAL_FILE_FAILED;
    }
}

}  // namespace vexo
