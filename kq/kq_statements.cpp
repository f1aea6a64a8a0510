// The statement table of the query engine: one SQL text per row, addressed
// by row index; the rows never change. Parameters are numbered from 1 in
// the order of their "?". The double quotes around a in rows 10-12 and
// 14-16 are part of the text: SQLite reads the unknown identifier "a" as
// the text a (its double-quoted string fallback). A statement that binds a
// principal writes its type as "+assignment.principal_type": the unary +
// keeps the planner off the index on the type (which matches nearly every
// row) whatever the statistics say, so it takes the principal's.
#include "kq/kqdatareader.h"

namespace vexo::sam {

const char* const KQDataReader::kStatementTexts[KQDataReader::kStatementCount] = {
    // 0
    "select role.sysrights, assignment.start, assignment.end, role.timebox, role.visible   from assignment,role where assignment.role = role.id   and +assignment.principal_type=? and assignment.principal=? ;",
    // 1
    "select role.sysrights, assignment.start, assignment.end, role.timebox, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='g'   and ismember(assignment.principal);",
    // 2
    "select role.sysrights, assignment.start, assignment.end, role.timebox, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='%'   and islmember(assignment.principal);",
    // 3
    "select role.sysrights, assignment.start, assignment.end, role.timebox, role.visible   from assignment,[member],role where assignment.role = role.id   and +assignment.principal_type=?   and member.[user] = ? and member.[group] = assignment.principal;",
    // 4
    "select role.sysrights, assignment.start, assignment.end, role.timebox, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='a' ;",
    // 5
    "select role.sysrights, assignment.start, assignment.end, role.timebox, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='x' ;",
    // 6
    "select assignment.principal, assignment.principal_type from assignment;",
    // 7
    "select assignment.principal, assignment.principal_type from assignment, role where assignment.role = role.id and role.visible = 1;",
    // 8
    "select distinct assignment.principal, assignment.principal_type    from assignment, role where assignment.role=role.id and (assignment.principal_type='#'   or assignment.principal_type='%'   or assignment.principal_type='x');",
    // 9
    "select distinct assignment.principal, assignment.principal_type    from assignment, role where assignment.role=role.id and role.visible = 1 and (assignment.principal_type='#'   or assignment.principal_type='%'   or assignment.principal_type='x');",
    // 10
    "select distinct \"a\" as tname, assignment.id, assignment.role, assignment.principal_type, assignment.principal, assignment.start, assignment.end, assignment.computer_role, role.id, role.name, role.timebox, role.sysrights, role.rsh, role.description, role.dn, role.allowlocaluser, role.visible   from assignment,role where assignment.role = role.id   and +assignment.principal_type=? and assignment.principal=? ;",
    // 11
    "select distinct \"a\" as tname, assignment.id, assignment.role, assignment.principal_type, assignment.principal, assignment.start, assignment.end, assignment.computer_role, role.id, role.name, role.timebox, role.sysrights, role.rsh, role.description, role.dn, role.allowlocaluser, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='g'   and ismember(assignment.principal);",
    // 12
    "select distinct \"a\" as tname, assignment.id, assignment.role, assignment.principal_type, assignment.principal, assignment.start, assignment.end, assignment.computer_role, role.id, role.name, role.timebox, role.sysrights, role.rsh, role.description, role.dn, role.allowlocaluser, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='%'   and islmember(assignment.principal);",
    // 13
    "select distinct 'a' as tname, assignment.id, assignment.role, assignment.principal_type, assignment.principal, assignment.start, assignment.end, assignment.computer_role, role.id, role.name, role.timebox, role.sysrights, role.rsh, role.description, role.dn, role.allowlocaluser, role.visible   from assignment,[member],role where assignment.role = role.id   and +assignment.principal_type=?   and member.[user] = ? and member.[group] = assignment.principal;",
    // 14
    "select distinct \"a\" as tname, assignment.id, assignment.role, assignment.principal_type, assignment.principal, assignment.start, assignment.end, assignment.computer_role, role.id, role.name, role.timebox, role.sysrights, role.rsh, role.description, role.dn, role.allowlocaluser, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='a' ;",
    // 15
    "select distinct \"a\" as tname, assignment.id, assignment.role, assignment.principal_type, assignment.principal, assignment.start, assignment.end, assignment.computer_role, role.id, role.name, role.timebox, role.sysrights, role.rsh, role.description, role.dn, role.allowlocaluser, role.visible   from assignment,role where assignment.role = role.id   and assignment.principal_type='x' ;",
    // 16
    "select distinct \"a\" as tname, assignment.id, assignment.role, assignment.principal_type, assignment.principal, assignment.start, assignment.end, assignment.computer_role, role.id, role.name, role.timebox, role.sysrights, role.rsh, role.description, role.dn, role.allowlocaluser, role.visible   from assignment,role where assignment.role = role.id   and assignment.computer_role is NOT NULL",
    // 17
    "select 'p' as tname, pam.id, pam.name, pam.description, pam.application, pam.operation, pam.dn, role.name as rname   from role_pam, pam, role   where role_pam.role = role.id and role_pam.pam = pam.id   and role.id=?;",
    // 18
    "select 'c' as tname, command.id, command.name, command.description, command.cmd, command.form, command.elevo_runas, command.flags, command.priority, command.umask, command.keep_env, command.del_env, command.add_env, command.path, command.operation, command.elevsh_runas, command.dn, command.serole, command.setype, command.digest, role.name as rname   from role_cmd, command, role   where role_cmd.role = role.id and role_cmd.cmd = command.id   and role.id=?;",
    // 19
    "select role.timebox, assignment.start, assignment.end   from assignment,role where assignment.role = role.id   and +assignment.principal_type=? and assignment.principal=? ;",
    // 20
    "select role.timebox, assignment.start, assignment.end   from assignment,role where assignment.role = role.id   and assignment.principal_type='g'   and ismember(assignment.principal);",
    // 21
    "select role.timebox, assignment.start, assignment.end   from assignment,role where assignment.role = role.id   and assignment.principal_type='%'   and islmember(assignment.principal);",
    // 22
    "select role.timebox, assignment.start, assignment.end   from assignment,[member],role where assignment.role = role.id   and +assignment.principal_type=?   and member.[user] = ? and member.[group] = assignment.principal;",
    // 23
    "select role.timebox, assignment.start, assignment.end   from assignment,role where assignment.role = role.id   and assignment.principal_type='a' ;",
    // 24
    "select role.timebox, assignment.start, assignment.end   from assignment,role where assignment.role = role.id   and assignment.principal_type='x' ;",
    // 25
    "select role.rsh   from assignment,role where assignment.role = role.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and +assignment.principal_type=? and assignment.principal=? ;",
    // 26
    "select role.rsh   from assignment,role where assignment.role = role.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and assignment.principal_type='g'   and ismember(assignment.principal);",
    // 27
    "select role.rsh   from assignment,[member],role where assignment.role = role.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and +assignment.principal_type=?   and member.[user] = ? and member.[group] = assignment.principal;",
    // 28
    "select pam.application   from assignment,role,role_pam,pam where assignment.role = role.id   and role_pam.role = role.id and role_pam.pam = pam.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and +assignment.principal_type=? and assignment.principal=? ;",
    // 29
    "select pam.application   from assignment,role,role_pam,pam where assignment.role = role.id   and role_pam.role = role.id and role_pam.pam = pam.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and assignment.principal_type='g'   and ismember(assignment.principal);",
    // 30
    "select pam.application   from assignment,role,role_pam,pam where assignment.role = role.id   and role_pam.role = role.id and role_pam.pam = pam.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and assignment.principal_type='%'   and islmember(assignment.principal);",
    // 31
    "select pam.application   from assignment,[member],role,role_pam,pam where assignment.role = role.id   and role_pam.role = role.id and role_pam.pam = pam.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and +assignment.principal_type=?   and member.[user] = ? and member.[group] = assignment.principal;",
    // 32
    "select pam.application   from assignment,role,role_pam,pam where assignment.role = role.id   and role_pam.role = role.id and role_pam.pam = pam.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and assignment.principal_type='a' ;",
    // 33
    "select pam.application   from assignment,role,role_pam,pam where assignment.role = role.id   and role_pam.role = role.id and role_pam.pam = pam.id   and (assignment.start < ? or assignment.start is null)   and (assignment.end > ? or assignment.end is null)   and timebox(role.timebox)   and assignment.principal_type='x' ;",
    // 34
    "select [user], [group] from [member] where [user] = ? and [group] = ?",
    // 35
    "select distinct assignment.principal    from assignment,role where assignment.role=role.id   and assignment.principal_type='x'   and isalwayspermitloginrole(role.sysrights);",
    // 36
    "select distinct assignment.principal    from assignment,role where assignment.role=role.id   and assignment.principal_type='%'   and isalwayspermitloginrole(role.sysrights);",
    // 37
    "select distinct assignment.principal    from assignment,role where assignment.role=role.id   and assignment.principal_type='#'   and isalwayspermitloginrole(role.sysrights);",
    // 38
    "select value from vorantis_sam_db_data where key = 'db_time';",
};

}  // namespace vexo::sam
