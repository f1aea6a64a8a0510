// SQL rows of a store as a load writes them, and directory users as the
// user helpers hand them to the queries.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "adobject/adobject.h"

namespace vexo::test {

// A role: id, sysrights, visible, time box (SQL: NULL or X'..'), rsh (SQL).
inline std::string roleRow(int id, int rights, int visible = 1, const std::string& timebox = "NULL",
                           const std::string& rsh = "NULL")
{
    const std::string n = std::to_string(id);
    return "insert into role values (" + n + ",'role" + n + "'," + timebox + "," + std::to_string(rights) + "," +
           rsh + ",'role " + n + "','cn=role" + n + ",cn=roles',NULL," + std::to_string(visible) + ");\n";
}

// An assignment: id, role, principal type, principal, start and end (SQL).
inline std::string assignmentRow(int id, int role, const std::string& type, const std::string& principal,
                                 const std::string& start = "NULL", const std::string& end = "NULL",
                                 const std::string& computerRole = "NULL")
{
    return "insert into assignment values (" + std::to_string(id) + "," + std::to_string(role) + ",'" + type +
           "','" + principal + "'," + start + "," + end + "," + computerRole + ");\n";
}

// A PAM right granted by a role.
inline std::string pamRow(int id, int role, const std::string& application)
{
    const std::string n = std::to_string(id);
    return "insert into pam values (" + n + ",'pam" + n + "','pam right','" + application + "',0,'cn=pam" + n +
           "');\ninsert into role_pam values (" + std::to_string(role) + "," + n + ");\n";
}

// A command right granted by a role.
inline std::string commandRow(int id, int role, const std::string& cmd)
{
    const std::string n = std::to_string(id);
    return "insert into command values (" + n + ",'cmd" + n + "','command','" + cmd +
           "',0,'root',0,0,0,'','','','',0,'','cn=cmd" + n + "',NULL,NULL,NULL);\ninsert into role_cmd values (" +
           std::to_string(role) + "," + n + ");\n";
}

inline std::string memberRow(const std::string& user, const std::string& group)
{
    return "insert into member values ('" + user + "','" + group + "');\n";
}

inline std::string statRow(const std::string& key, long long value)
{
    return "insert into vorantis_sam_stat1(key, value) values ('" + key + "'," + std::to_string(value) + ");\n";
}

// The "groupstamp" row of a store loaded after the host's /etc/group last
// changed: local memberships then come from the member table.
inline std::string currentGroupStampRow()
{
    struct stat st {};
    const long long stamp = ::stat("/etc/group", &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
    return statRow("groupstamp", stamp);
}

// count distinct group principals "S-1-5-21-9-<i>" assigned to a role.
inline std::string manyGroupAssignments(int firstId, int role, int count)
{
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
           ") insert into assignment select " + std::to_string(firstId - 1) + " + i, " + std::to_string(role) +
           ", 'g', 'S-1-5-21-9-' || i, NULL, NULL, NULL from n;\n";
}

inline const char* const kAlice = "cn=alice,cn=users,dc=example,dc=com";

// A directory user as the user helpers give it: category Person, its
// group SIDs in the order given.
inline ADObject personWithGroups(const std::vector<std::string>& sids, const std::string& unixName = "")
{
    ADObject user;
    user["_objectCategory"] = std::string("Person");
    user["_dn"] = std::string(kAlice);
    for (const std::string& sid : sids)
        user["_groupSidList"].add(sid);
    if (!unixName.empty()) {
        user["_UnixName"] = unixName;
        user["_Gid"] = std::string("100");
    }
    return user;
}

}  // namespace vexo::test
