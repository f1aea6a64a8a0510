// Rights into pam and command, role definitions into role, and the links
// between them. A right or role that fails is skipped with a WARN; the
// search and everything around the per-object work end the operation.
#include "kq/samloader.h"

#include <cstdint>
#include <stdexcept>

#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "cache/pagesearchdata.h"
#include "kq/samloader_log.h"
#include "kq/samparser.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo::sam {

namespace {

// Copies a store's rights and role definitions from the directory into the SQLite tables pam,
// command, role, role_pam and role_cmd. SectionWalk pages through a container; loadRights parses
// each operation, inserts a row and records its DN with kind and row id in the shared map rights.
// loadRoles inserts the role rows, and linkRoleRights turns the DNs a role lists into link rows
// through that map. A store's rights therefore have to be loaded before its roles, or the links
// are left out without a message. level selects the classic or the text form of the data.
constexpr int kPageSize = 500;
constexpr int kOneLevel = 1;

// Right kinds by operation id >> 24.
constexpr int kKindPam = 2;
// Kinds 1, 4 and 5 share the command path in loadRights. Whether a command counts as restricted is
// decided there by its "rs-" name, not by this kind.
constexpr int kKindCommand = 1;
constexpr int kKindRestricted = 4;
constexpr int kKindCommand5 = 5;

// Added to the command sequence in the operation column.
constexpr uint32_t kOperationLevel2 = 0x05000000;
constexpr uint32_t kOperationRestricted = 0x04000000;
constexpr uint32_t kOperationPlain = 0x01000000;
// A command read from classic data.
constexpr int kClassicCommandFlag = 0x08000000;
// A role whose restricted shell is not its own.
constexpr int kSysRightsNoOwnShell = 0x08;

// The role name loses its first five characters ("role-").
constexpr size_t kRolePrefixLength = 5;

// For a store with cn S1 the prefix "AzOpObjectContainer-" leads to the child
// cn=AzOpObjectContainer-S1. A store without a cn leaves the bare prefix as the name.
std::string containerDN(ADObject& store, const char* prefix)
{
    return buildChildDN(store.getDN(), prefix + firstValueOrEmpty(store, "cn"), "cn");
}

// Drops the values the cache holds, so the ranged read takes them anew.
void dropOperations(ADObject& task)
{
    ADAttribute& operations = task["msDS-OperationsForAzTask"];
    operations.m_values.clear();
    operations.m_dirty = true;
    operations.m_serialized = false;
}

// An empty box counts as all hours, since no byte fails the test; bytes past kTimeboxBytes are not
// looked at.
bool allHours(const std::string& timebox)
{
    for (size_t i = 0; i < kTimeboxBytes && i < timebox.size(); ++i) {
        // Where char is signed, the byte 0xFF reads as -1 and would never equal 0xFF without the
        // cast.
        if (static_cast<unsigned char>(timebox[i]) != 0xFF)
            return false;
    }
    return true;
}

}  // namespace

// ---- The section walk ----

SectionWalk::SectionWalk(ADCacheBinding* binding, const std::string& container, const char* const* attrs,
                         CacheOps cacheOps, const std::string& filter)
    : m_search(std::make_unique<LdapPagedSearchData2>(kPageSize, binding, filter, container, attrs,
                                                      kOneLevel, 0, cacheOps))
{
}

// Defined here because the header only forward-declares LdapPagedSearchData2, and unique_ptr needs
// the complete type to delete it.
SectionWalk::~SectionWalk() = default;

bool SectionWalk::next(ADObject& object)
{
    // Once the end is seen the search is not asked again, so further calls keep returning false.
    if (m_done)
        return false;
    // The caller's object is overwritten before the end test, so after a false return it holds the
    // empty object.
    object = m_search->nextObject();
    if (isEmptyObject(object))
        m_done = true;
    return !m_done;
}

// SQLite reports the latest insert on this connection, whatever the table, so read it right after
// execute and before another insert.
int64_t SamLoader::lastRowId() const { return sqlite3_last_insert_rowid(db->handle()); }

// ---- Rights ----

void SamLoader::loadRights(StoreEntry& entry, const int64_t* localTime, bool reloadFromDirectory)
{
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Loading Rights");
    // Parameter 1 is not bound in this insert, nor in those for command and role; SQLite treats an
    // unbound parameter as NULL. The row's id is fetched afterwards with lastRowId.
    auto insertPam = db->prepare("insert into pam values(?, ?, ?, ?, ?, ?);");
    auto insertCommand =
        db->prepare("insert into command values(?, ?, ?, ?, ?, ? ,?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");

    ADObject& store = entry.store;
    ADCacheBinding* binding = GetDomainBinding(dnToDomain(store.getDN()));
    const std::string container = containerDN(store, "AzOpObjectContainer-");
    // localTime is dereferenced without a check, so the caller must pass a valid pointer.
    const CacheOps cacheOps = DecideCacheops(store, {"_rightTime"}, *localTime, reloadFromDirectory);
    SectionWalk walk(binding, container, getOperationAttrs(), cacheOps);

    ADObject operation;
    while (walk.next(operation)) {
        const int32_t id = operation.attributeExists("msDS-AzOperationID", true)
                               ? operation["msDS-AzOperationID"].toInt()
                               : 0;
        // SystemException "ADAttribute 'cn' is empty" ends the section.
        std::string name = operation["cn"];
        const std::string description = firstValueOrEmpty(operation, "description");
        const std::string data = firstValueOrEmpty(operation, "msDS-AzApplicationData");
        // The zone goes behind the name, so the prefix tests below still work: "pc-ls" in zone Z1
        // becomes "pc-ls/Z1" and is stored as "ls/Z1".
        if (level > 1)
            name += "/" + entry.zoneName;
        const std::string dn = operation.getDN();
        try {
            // The top byte is the kind: 0x02000005 >> 24 is 2, a pam right. An operation without
            // an id has id 0, hence kind 0, and is passed over below.
            const int kind = id >> 24;
            if (kind == kKindPam) {
                std::string application;
                if (level > 1)
                    ParsePamData(data, application);
                else
                    ParseClassicPamData(data, application);
                insertPam->bind(2, name);
                insertPam->bind(3, description);
                insertPam->bind(4, application);
                // A pam row keeps the directory's operation id whole, while a command row gets a
                // number built from commandSequence.
                insertPam->bind(5, static_cast<int>(id));
                insertPam->bind(6, dn);
                insertPam->execute();
                rights[dn] = RightRef{'p', lastRowId()};
                continue;
            }
            if (kind != kKindCommand && kind != kKindRestricted && kind != kKindCommand5)
                continue;

            std::string cmd, runas, shellRunas, keepEnv, delEnv, path, addEnv, seRole, seType, digest;
            // The classic reader has no parameters for seRole, seType and digest, so these stay
            // empty for classic commands.
            int form = 0, priority = 0, umask = 0, flags = 0;
            if (level > 1) {
                ParseCommandData(data, cmd, form, runas, shellRunas, priority, umask, keepEnv, delEnv, path, addEnv,
                                 flags, seRole, seType, digest);
            } else {
                ParseClassicCommandData(data, cmd, form, runas, priority, umask, keepEnv, delEnv, path, addEnv,
                                        flags);
                flags |= kClassicCommandFlag;
                // Classic data carries a single run-as value; it serves for the shell as well.
                shellRunas = runas;
            }

            std::string commandName;
            bool restricted = false;
            if (name.compare(0, 3, "pc-") == 0) {
                commandName = name.substr(3);
            } else if (name.compare(0, 3, "rs-") == 0) {
                std::string prefix;
                // The restricted environment's name is part of the command's name, so it can be
                // cut off only when exactly one task refers back to this operation. With a
                // backlink to cn=rs-web the prefix is "rs-web-", and "rs-web-ls" yields "ls".
                if (operation.attributeExists("msDS-OperationsForAzTaskBL", false) &&
                    operation["msDS-OperationsForAzTaskBL"].size() == 1) {
                    prefix = firstRDNValue(operation["msDS-OperationsForAzTaskBL"]) + "-";
                } else {
                    VEXO_LOG(loaderLogger(), Logger::DEBUG,
                             "will ignore such rs command because more than one rs environment found associated to "
                             "it");
                }
                // The test for an empty prefix is needed because comparing zero characters
                // succeeds, which would let the full "rs-" name through as the command name.
                if (prefix.empty() || name.compare(0, prefix.size(), prefix) != 0) {
                    VEXO_LOG(loaderLogger(), Logger::DEBUG, "cannot parse rs command %s", name.c_str());
                    continue;
                }
                commandName = name.substr(prefix.size());
                restricted = true;
            } else {
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "cannot parse command %s", name.c_str());
                continue;
            }

            // Taken only after parsing and the name checks, so a right rejected by them uses up no
            // number.
            const uint32_t sequence = ++commandSequence;
            // The top byte tells the form and the low 24 bits hold the sequence: number 7 gives
            // 0x05000007 above level 1, and in a classic zone 0x04000007 when restricted or
            // 0x01000007 otherwise. The sequence must stay below 0x01000000 to keep out of the top
            // byte.
            const uint32_t operationValue =
                sequence | (level > 1 ? kOperationLevel2 : restricted ? kOperationRestricted : kOperationPlain);
            insertCommand->bind(2, commandName);
            insertCommand->bind(3, description);
            insertCommand->bind(4, cmd);
            insertCommand->bind(5, form);
            insertCommand->bind(6, runas);
            insertCommand->bind(7, flags);
            insertCommand->bind(8, priority);
            insertCommand->bind(9, static_cast<int64_t>(umask));
            insertCommand->bind(10, keepEnv);
            insertCommand->bind(11, delEnv);
            if (!addEnv.empty())
                insertCommand->bind(12, addEnv);
            insertCommand->bind(13, path);
            insertCommand->bind(14, static_cast<int>(operationValue));
            insertCommand->bind(15, shellRunas);
            insertCommand->bind(16, dn);
            insertCommand->bind(17, seRole);
            insertCommand->bind(18, seType);
            insertCommand->bind(19, digest);
            insertCommand->execute();
            // The kind 'c' later sends links to this row into role_cmd; 'p' sends them into
            // role_pam.
            rights[dn] = RightRef{'c', lastRowId()};
        } catch (const std::exception& e) {
            VEXO_LOG(loaderLogger(), Logger::WARN, "Skipping right with id %d due to parse error: %s", id, e.what());
        }
    }
}

// ---- Roles ----

void SamLoader::loadRoles(StoreEntry& entry, const int64_t* localTime, bool reloadFromDirectory)
{
    auto insertRole = db->prepare("insert into role values(?, ?, ?, ?, ?, ?, ?, ?, ?);");

    ADObject& store = entry.store;
    ADCacheBinding* binding = GetDomainBinding(dnToDomain(store.getDN()));
    const std::string container = containerDN(store, "AzTaskObjectContainer-");
    // Both times are passed because a role's row and links depend on the role definitions and on
    // the rights they name.
    const CacheOps cacheOps = DecideCacheops(store, {"_roleTime", "_rightTime"}, *localTime, reloadFromDirectory);
    const bool refresh = (cacheOps & kOpsRefreshBit) != 0;
    SectionWalk walk(binding, container, getTaskAttrs(), cacheOps);

    ADObject task;
    while (walk.next(task)) {
        const std::string description = firstValueOrEmpty(task, "description");
        const bool isRole =
            task.attributeExists("msDS-AzTaskIsRoleDefinition", true) && task["msDS-AzTaskIsRoleDefinition"].toBool();
        const std::string data = firstValueOrEmpty(task, "msDS-AzApplicationData");
        std::string name = firstValueOrEmpty(task, "cn");
        if (level > 1)
            name += "/" + entry.zoneName;
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "load role def: %s (%s)", name.c_str(), description.c_str());
        // The container also yields tasks that are not role definitions. They get no row of their
        // own; a restricted environment is reached below through the role that refers to it.
        if (!isRole)
            continue;

        // On a refresh the cached values have to go before getAttributeValues runs; linkRoleRights
        // later works from the list that call leaves in the task.
        if (refresh)
            dropOperations(task);
        binding->getAttributeValues(task, "msDS-OperationsForAzTask", false, cacheOps);

        ADObject environment;
        std::string rsh;
        // Exactly one subtask is taken as the restricted environment. With none or several, rsh
        // stays empty here and only the role's own operations are linked.
        if (task.attributeExists("msDS-TasksForAzTask", false) && task["msDS-TasksForAzTask"].size() == 1) {
            const std::string subTaskDN = task["msDS-TasksForAzTask"];
            ADCacheBinding* subBinding = GetDomainBinding(dnToDomain(subTaskDN));
            ADObject fetched = subBinding->fetch(subTaskDN, getTaskAttrs(), "(objectclass=*)", kOpsDefault, false);
            if (!isEmptyObject(fetched)) {
                if (refresh)
                    dropOperations(fetched);
                subBinding->getAttributeValues(fetched, "msDS-OperationsForAzTask", false, cacheOps);
                // Drops the three characters of "rs-", so "rs-web" becomes "web". This is outside
                // the try block, so an exception here leaves loadRoles instead of skipping one
                // role.
                rsh = static_cast<std::string>(fetched["cn"]).substr(3);
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "Restricted environment found: %s", rsh.c_str());
                // Kept for later, since its operations can be linked only once the role has a row
                // id.
                environment = fetched;
            }
        }

        try {
            std::string timebox, customAttr;
            // Must start at 0: the classic reader sets only bits 0x10 and 0x20 and leaves the
            // others as they are. It has no parameters for the two flags below, which keep these
            // defaults in classic zones.
            int sysrights = 0;
            bool allowLocalUser = false;
            bool visible = true;
            if (level > 1)
                ParseRoleData(data, timebox, sysrights, allowLocalUser, visible, customAttr);
            else
                ParseClassicRoleData(data, timebox, sysrights);
            // A name shorter than five characters makes substr raise std::out_of_range, which the
            // handler below turns into a skipped role.
            const std::string roleName = name.substr(kRolePrefixLength);
            insertRole->bind(2, roleName);
            if (!allHours(timebox))
                insertRole->bind(3, timebox.substr(0, kTimeboxBytes));
            insertRole->bind(4, sysrights);
            // Above level 1 a clear bit 0x08 makes the role its own restricted shell, replacing an
            // environment name found earlier. With the bit set, "web" from the environment stays;
            // in classic zones it stays in either case.
            if (level > 1 && (sysrights & kSysRightsNoOwnShell) == 0)
                rsh = roleName;
            if (!rsh.empty())
                insertRole->bind(5, rsh);
            insertRole->bind(6, description);
            insertRole->bind(7, task.getDN());
            insertRole->bind(8, allowLocalUser ? 1 : 0);
            insertRole->bind(9, visible ? 1 : 0);
            insertRole->execute();
            // Saved now because the link inserts that follow change the last row id.
            const int64_t roleId = lastRowId();
            linkRoleRights(task, roleId);
            // The environment's commands are linked to the same role id, so the role covers them
            // along with its own.
            if (!isEmptyObject(environment))
                linkRoleRights(environment, roleId);
        } catch (const std::exception& e) {
            VEXO_LOG(loaderLogger(), Logger::WARN, "Unable to load role '%s' due to parse error: %s", name.c_str(),
                     e.what());
        }
    }
}

// Works for a role and for its environment alike: each listed DN is looked up in rights, and the
// kind found there picks the link table.
void SamLoader::linkRoleRights(ADObject& task, int64_t roleId)
{
    auto insertPam = db->prepare("insert into role_pam values(?, ?);");
    auto insertCommand = db->prepare("insert into role_cmd values(?, ?);");
    if (!task.attributeExists("msDS-OperationsForAzTask", false))
        return;
    const ADValues values = task["msDS-OperationsForAzTask"].m_values;
    for (const std::string& value : values) {
        // In "CN=pc-ls,CN=x" the comma is at 8, so five characters from position 3 give "pc-ls".
        // Without a comma the rest of the value is taken.
        const size_t comma = value.find(',');
        // substr raises std::out_of_range for a value shorter than three.
        const std::string rdn = trim(value.substr(3, comma == std::string::npos ? std::string::npos : comma - 3));
        const bool named = startsWith(rdn, "pam-", false, false) || startsWith(rdn, "pc-", false, false) ||
                           startsWith(rdn, "rs-", false, false);
        if (!named)
            continue;
        const auto found = rights.find(value);
        // A right that loadRights skipped has no entry, so its link is left out and the role's
        // other links still go in.
        if (found == rights.end())
            continue;
        auto& insert = found->second.kind == 'p' ? insertPam : insertCommand;
        insert->bind(1, roleId);
        insert->bind(2, found->second.id);
        insert->execute();
    }
}

}  // namespace vexo::sam
