#include "objecthelper/extattr.h"

#include <utility>

#include "runtime/error_util.h"

namespace vexo {

void ExtAttrTable::add(ExtAttrDef def)
{
    ExtAttrDef& slot = m_entries[def.key];
    slot = std::move(def);
}

void ExtAttrTable::addInt(const std::string& key, const std::string& vexoName, bool multiValued, bool localOnly)
{
    addInt(key, vexoName, EXTATTR_NO_DEFAULT, multiValued, localOnly);
}

void ExtAttrTable::addInt(const std::string& key, const std::string& vexoName, const std::string& defaultValue,
                          bool multiValued, bool localOnly)
{
    add(ExtAttrDef{key, vexoName, Integer, multiValued, localOnly, defaultValue});
}

void ExtAttrTable::addBool(const std::string& key, const std::string& vexoName, bool localOnly)
{
    addBool(key, vexoName, EXTATTR_NO_DEFAULT, localOnly);
}

void ExtAttrTable::addBool(const std::string& key, const std::string& vexoName, const std::string& defaultValue,
                           bool localOnly)
{
    add(ExtAttrDef{key, vexoName, Boolean, 0, localOnly, defaultValue});
}

void ExtAttrTable::addString(const std::string& key, const std::string& vexoName, bool multiValued, bool localOnly)
{
    addString(key, vexoName, EXTATTR_NO_DEFAULT, multiValued, localOnly);
}

void ExtAttrTable::addString(const std::string& key, const std::string& vexoName, const std::string& defaultValue,
                             bool multiValued, bool localOnly)
{
    add(ExtAttrDef{key, vexoName, String, multiValued, localOnly, defaultValue});
}

std::vector<std::string> ExtAttrTable::cacheNames() const
{
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const auto& [key, def] : m_entries)
        names.push_back(def.vexoName);
    return names;
}

std::string ExtAttrTable::keyOf(const std::string& vexoName) const
{
    for (const auto& [key, def] : m_entries) {
        if (def.vexoName == vexoName)
            return key;
    }
    return {};
}

const ExtAttrDef& ExtAttrTable::entry(const std::string& key) const
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        throw NotFoundException(__FILE__, __LINE__, "No such attribute '" + key + "'", 0);
    return found->second;
}

void buildAixUserAttrTable(ExtAttrTable& table)
{
    table = ExtAttrTable();
    table.addString("aix.SYSTEM", "_System", false, true);
    table.addBool("aix.account_locked", "_Account_locked", true);
    table.addString("aix.admgroups", "_Admgroups", "", true, false);
    table.addBool("aix.admin", "_Admin", "false", false);
    table.addString("aix.auditclasses", "_Auditclasses", true, false);
    table.addString("aix.auth1", "_Auth1", true, true);
    table.addString("aix.auth2", "_Auth2", true, true);
    table.addString("aix.capabilities", "_Capabilities", true, false);
    table.addInt("aix.core", "_Core", "2097151", false, false);
    table.addString("aix.core_compress", "_Core_compress", false, false);
    table.addInt("aix.core_hard", "_Core_hard", "-1", false, false);
    table.addString("aix.core_name", "_Core_name", false, false);
    table.addString("aix.core_naming", "_Core_namng", false, false);
    table.addString("aix.core_path", "_Core_path", false, false);
    table.addString("aix.core_pathname", "_Core_pathname", false, false);
    table.addInt("aix.cpu", "_UserCpu", "-1", false, false);
    table.addInt("aix.cpu_hard", "_UserCpu_hard", false, false);
    table.addBool("aix.daemon", "_Daemon", "false", false);
    table.addInt("aix.data", "_Data", "262144", false, false);
    table.addInt("aix.data_hard", "_Data_hard", "-1", false, false);
    table.addBool("aix.dce_export", "_Dce_export", false);
    table.addString("aix.default_roles", "_Default_roles", "", true, false);
    table.addString("aix.dictionlist", "_Dictionlist", "", true, false);
    table.addString("aix.efs_adminks_access", "_Efs_admin_access", false, false);
    table.addBool("aix.efs_allowksmodechangebyuser", "_Efs_admin_change_by_user", false);
    table.addString("aix.efs_file_algo", "_Efs_file_algo", false, false);
    table.addString("aix.efs_initialks_mode", "_Efs_ks_mode", false, false);
    table.addString("aix.efs_keystore_access", "_Efs_ks_access", false, false);
    table.addString("aix.efs_keystore_algo", "_Efs_ks_algo", false, false);
    table.addString("aix.expires", "_Expires", false, true);
    table.addString("aix.flags", "_Aix_flags", true, false);
    table.addInt("aix.fsize", "_Fsize", "2097151", false, false);
    table.addInt("aix.fsize_hard", "_Fsize_hard", false, false);
    table.addInt("aix.histexpire", "_HistExpire", "0", false, false);
    table.addInt("aix.histsize", "_HistSize", "0", false, false);
    table.addString("aix.host_last_login", "_Lasthost", false, false);
    table.addString("aix.host_last_unsuccessful_login", "_Ulasthost", false, false);
    table.addString("aix.hostsallowedlogin", "_Hostsallowedlogin", true, false);
    table.addString("aix.hostsdeniedlogin", "_Hostsdeniedlogin", true, false);
    table.addInt("aix.lastupdate", "_Lastup", false, true);
    table.addInt("aix.limits", "_Limits", false, false);
    table.addBool("aix.login", "_Loginchk", "true", false);
    table.addInt("aix.loginretries", "_LoginRetries", "0", false, false);
    table.addString("aix.logintimes", "_LoginTimes", "", true, false);
    table.addInt("aix.maxage", "_Maxage", false, true);
    table.addInt("aix.maxexpired", "_MaxEXpired", "-1", false, false);
    table.addInt("aix.maxrepeats", "_MaxRepeats", "8", false, false);
    table.addInt("aix.maxulogs", "_Maxulogs", false, false);
    table.addInt("aix.minage", "_Minage", false, true);
    table.addInt("aix.minalpha", "_MinAlpha", "0", false, false);
    table.addInt("aix.mindiff", "_MinDiff", "0", false, false);
    table.addInt("aix.mindigit", "_MinDigit", "0", false, false);
    table.addInt("aix.minlen", "_MinLen", "0", false, false);
    table.addInt("aix.minloweralpha", "_MinLowerAlpha", "0", false, false);
    table.addInt("aix.minother", "_MinOther", "0", false, false);
    table.addInt("aix.minspecialchar", "_MinSpecialChar", "0", false, false);
    table.addInt("aix.minupperalpha", "_MinUpperrAlpha", "0", false, false);
    table.addInt("aix.nofiles", "_Nofiles", "2000", false, false);
    table.addInt("aix.nofiles_hard", "_Nofiles_hard", "-1", false, false);
    table.addInt("aix.nproc", "_Nproc", "262144", false, false);
    table.addInt("aix.nproc_hard", "_Nproc_hard", "-1", false, false);
    table.addString("aix.projects", "_Projects", true, false);
    table.addString("aix.pwdchecks", "_PwdChecks", "", true, false);
    table.addInt("aix.pwdwarntime", "_PwdWarnTime", "0", false, false);
    table.addString("aix.rcmds", "_Rcmds", false, false);
    table.addString("aix.registry", "_Registry", false, true);
    table.addBool("aix.rlogin", "_Rloginchk", "true", false);
    table.addString("aix.roles", "_Roles", "", true, false);
    table.addInt("aix.rss", "_Rss", "65536", false, false);
    table.addInt("aix.rss_hard", "_Rss_hard", "-1", false, false);
    table.addInt("aix.stack", "_Stack", "65536", false, false);
    table.addInt("aix.stack_hard", "_Stack_hard", "-1", false, false);
    table.addBool("aix.su", "_Suchk", "true", false);
    table.addString("aix.sugroups", "_Sugroups", "ALL", true, false);
    table.addString("aix.sysenv", "_Sysenv", "", true, false);
    table.addBool("aix.telnet", "_Telnetchk", false);
    table.addInt("aix.threads", "_Threads", "262144", false, false);
    table.addInt("aix.threads_hard", "_Threads_hard", "-1", false, false);
    table.addInt("aix.time_last_login", "_Lasttime", false, false);
    table.addInt("aix.time_last_unsuccessful_login", "_Ulasttime", false, false);
    table.addString("aix.tpath", "_Tpath", "nosak", false, false);
    table.addString("aix.tty_last_login", "_Lasttty", false, false);
    table.addString("aix.ttys", "_Tty", "ALL", true, false);
    table.addInt("aix.uactivity", "_Uactivity", false, false);
    table.addInt("aix.umask", "_Umask", "22", false, false);
    table.addInt("aix.unsuccessful_login_count", "_Ulogcnt", false, false);
    table.addString("aix.usrenv", "_Usrenv", true, true);
    table.addInt("aix.utocount", "_Utocount", false, false);
}

void buildHpuxUserAttrTable(ExtAttrTable& table)
{
    table = ExtAttrTable();
    table.addInt("hpu.u_exp", "_Hpux_u_exp", false, true);
    table.addInt("hpux.u_acct_expire", "_Hpux_u_acct_expire", false, true);
    table.addInt("hpux.u_auditflag", "_auditFlag", false, true);
    table.addInt("hpux.u_auditid", "_auditId", false, true);
    table.addBool("hpux.u_bootauth", "_Hpux_u_bootauth", false);
    table.addBool("hpux.u_genchars", "_Hpux_u_genchars", false);
    table.addBool("hpux.u_genletters", "_Hpux_u_genletters", false);
    table.addBool("hpux.u_genpwd", "_Hpux_u_genpwd", false);
    table.addInt("hpux.u_life", "_Hpux_u_life", false, false);
    table.addInt("hpux.u_llogin", "_Hpux_u_llogin", false, false);
    table.addBool("hpux.u_lock", "_Hpux_u_lock", true);
    table.addInt("hpux.u_maxlen", "_Hpux_u_maxlen", false, false);
    table.addInt("hpux.u_maxtries", "_Hpux_u_maxtries", false, false);
    table.addInt("hpux.u_minchg", "_Hpux_u_minchg", false, true);
    table.addBool("hpux.u_nullpw", "_Hpux_u_nullpw", true);
    table.addInt("hpux.u_numunsuclog", "_Hpux_u_numunsuclog", false, true);
    table.addBool("hpux.u_pickpw", "_Hpux_u_pickpw", false);
    table.addInt("hpux.u_pw_expire_warning", "_Hpux_u_pw_expire_warning", false, true);
    table.addInt("hpux.u_pwchanger", "_Hpux_u_pwchanger", false, false);
    table.addBool("hpux.u_restrict", "_Hpux_u_restrict", false);
    table.addInt("hpux.u_succhg", "_Hpux_u_succhg", false, true);
    table.addInt("hpux.u_suclog", "_Hpux_u_suclog", false, true);
    table.addString("hpux.u_suctty", "_Hpux_u_suctty", false, true);
    table.addString("hpux.u_tod", "_Hpux_u_tod", false, false);
    table.addInt("hpux.u_unsucchg", "_Hpux_u_unsucchg", false, false);
    table.addInt("hpux.u_unsuclog", "_Hpux_u_unsuclog", false, true);
    table.addString("hpux.u_unsuctty", "_Hpux_u_unsuctty", false, true);
}

namespace {

ExtAttrTable built(void (*build)(ExtAttrTable&))
{
    ExtAttrTable table;
    build(table);
    return table;
}

}  // namespace

// A function-local static is built by exactly one thread while the others
// wait, and a build that throws leaves it to the next caller.
const ExtAttrTable& aixUserAttrTable()
{
    static const ExtAttrTable table = built(buildAixUserAttrTable);
    return table;
}

const ExtAttrTable& hpuxUserAttrTable()
{
    static const ExtAttrTable table = built(buildHpuxUserAttrTable);
    return table;
}

ExtAttr::ExtAttr(std::string name, bool crammed, bool multiValued, bool fromTarget,
                 std::unique_ptr<schemaAttrSeparator> separator)
    : name(std::move(name)), crammed(crammed), multiValued(multiValued), fromTarget(fromTarget),
      separator(std::move(separator))
{
}

}  // namespace vexo
