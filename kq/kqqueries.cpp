// The questions asked of the store: assignments, always-permit-login
// holders, a principal's roles, rights, PAM services, confinement and next
// change. None raises: each failure answers a value that refuses, confines
// or grants nothing.
#include "kq/kqdatareader.h"

#include <boost/make_shared.hpp>

#include <fnmatch.h>
#include <limits>
#include <map>

#include "kq/kq_clock.h"
#include "kq/kqdatareader_common.h"
#include "kq/sysrights.h"
#include "kq/timebox.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo::sam {

namespace {

using datareader_detail::kAllUsers;
using datareader_detail::readerLogger;
constexpr int kHour = 3600;
constexpr int kWeekHours = 168;

KQDataReader::SQLRunPtr runOf(int query, const char* type, std::vector<std::string> values)
{
    auto run = boost::make_shared<KQDataReader::SQLRun>(query, type);
    run->setValues(values);
    return run;
}

KQDataReader::SQLRunPtr runOnce(int query) { return boost::make_shared<KQDataReader::SQLRun>(query, ""); }

}  // namespace

void KQDataReader::getAssignments(NameSet& groups, NameSet& users, NameSet& localGroups, bool& allUsers,
                                  bool visibleOnly)
{
    allUsers = false;
    try {
        boost::shared_ptr<Sqlite::Statement> query = statement(visibleOnly ? 7 : 6);
        while (query->step()) {
            const std::string principal = query->getString(0);
            const std::string type = query->getString(1);
            if (type == "u")
                users.insert(principal);
            else if (type == "g")
                groups.insert(principal);
            else if (type == "%")
                localGroups.insert(principal);
            else if (type == "a")
                allUsers = true;
        }
        query->reset();
    } catch (const std::exception&) {
        VEXO_LOG(readerLogger(), Logger::DEBUG, "Exception loading roles for user\n");
    }
}

void KQDataReader::getAssignmentsForLocal(NameSet& localGroups, NameSet& userNames, NameSet& uids,
                                          bool& allLocalUsers, bool visibleOnly)
{
    const LoggerPtr logger = readerLogger();
    allLocalUsers = false;
    try {
        boost::shared_ptr<Sqlite::Statement> query = statement(visibleOnly ? 9 : 8);
        while (query->step()) {
            const std::string principal = query->getString(0);
            const std::string type = query->getString(1);
            if (type == "%") {
                localGroups.insert(principal);
                VEXO_LOG(logger, Logger::DEBUG, "Local group %s has visible role assigned", principal.c_str());
            } else if (type == "#") {
                if (startsWith(principal, "#")) {
                    const std::string uid = principal.substr(1);
                    uids.insert(uid);
                    VEXO_LOG(logger, Logger::DEBUG, "Local uid %s has visible role assigned", uid.c_str());
                } else {
                    userNames.insert(principal);
                    VEXO_LOG(logger, Logger::DEBUG, "Local user %s has visible role assigned", principal.c_str());
                }
            } else if (type == "x") {
                allLocalUsers = true;
                VEXO_LOG(logger, Logger::DEBUG, "All local users have visible role assigned");
            }
        }
        query->reset();
    } catch (const std::exception&) {
        VEXO_LOG(logger, Logger::DEBUG, "Exception loading roles for local user\n");
    }
}

bool KQDataReader::getAlwaysPermitLoginRAs(NameSet& userNames, NameSet& uids, NameSet& localGroups,
                                           bool& allLocalUsers)
{
    const LoggerPtr logger = readerLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Getting APU RAs ...");
    try {
        {
            boost::shared_ptr<Sqlite::Statement> everyone = statement(35);
            const bool any = everyone->step();
            everyone->reset();
            if (any) {
                VEXO_LOG(logger, Logger::DEBUG, "All users are APU");
                allLocalUsers = true;
                return true;
            }
        }
        {
            boost::shared_ptr<Sqlite::Statement> groups = statement(36);
            while (groups->step()) {
                const std::string group = groups->getString(0);
                localGroups.insert(group);
                VEXO_LOG(logger, Logger::DEBUG, "Group %s is always permitted login.", group.c_str());
            }
            groups->reset();
        }
        boost::shared_ptr<Sqlite::Statement> users = statement(37);
        while (users->step()) {
            const std::string principal = users->getString(0);
            if (startsWith(principal, "#")) {
                const std::string uid = principal.substr(1);
                uids.insert(uid);
                VEXO_LOG(logger, Logger::DEBUG, "Uid %s is always permitted login.", uid.c_str());
            } else {
                userNames.insert(principal);
                VEXO_LOG(logger, Logger::DEBUG, "User %s is always permitted login.", principal.c_str());
            }
        }
        users->reset();
        return true;
    } catch (const std::exception&) {
        VEXO_LOG(logger, Logger::ERROR, "Exception getting APU list\n");
    }
    return false;
}

boost::shared_ptr<ADObjectListImpl> KQDataReader::getRolesForUser()
{
    auto list = boost::make_shared<ADObjectListImpl>();
    const LoggerPtr logger = readerLogger();
    VEXO_LOG(logger, Logger::TRACE, "kqdatareader getroles dn:%s", m_principal.c_str());
    ADObject version;
    version["version"] = m_sysRightsZone ? 2 : 1;
    list->push_back(version);
    try {
        Plan plan;
        if (directoryUser()) {
            plan.push_back(runOf(10, "u", {m_principal}));
            plan.push_back(runOnce(14));
            scheduleSqlForADGroup(plan, 13, 10, 11);
        } else if (m_principal != kAllUsers) {
            plan.push_back(runOf(10, "#", {m_principal, "#" + m_uid}));
            plan.push_back(runOnce(15));
        } else {
            plan.push_back(runOnce(16));
        }
        scheduleSqlForLocalGroup(plan, 13, 10, 12);

        std::set<int64_t> assignments;
        std::set<int> roles;
        runPlan(plan, false, 0, [&](Sqlite::Statement& row) {
            if (assignments.insert(row.getInt64(1)).second) {
                appendRowObject(row, *list);
                roles.insert(row.getInt(2));
            }
            return true;
        });
        for (int rightsRow : {17, 18}) {
            for (int role : roles) {
                boost::shared_ptr<Sqlite::Statement> query = statement(rightsRow);
                query->bind(1, role);
                while (query->step())
                    appendRowObject(*query, *list);
                query->reset();
            }
        }
    } catch (const std::exception&) {
        VEXO_LOG(logger, Logger::DEBUG, "Exception loading roles for user\n");
    }
    return list;
}

int64_t KQDataReader::nextCutoff()
{
    if (m_noTimeLimits)
        return 0;
    VEXO_LOG(readerLogger(), Logger::TRACE, "kqdatareader cutoff dn:%s", m_principal.c_str());
    const int64_t now = kqNow();
    try {
        Plan plan;
        plan.push_back(runOf(19, "u", {m_principal}));
        plan.push_back(runOnce(23));
        scheduleSqlForADGroup(plan, 22, 19, 20);
        scheduleSqlForLocalGroup(plan, 22, 19, 21);
        // Every moment is 64-bit: a limit after 2038 is reported like any
        // other; "none" is the largest value, never a real moment.
        const int64_t none = std::numeric_limits<int64_t>::max();
        int64_t cutoff = none;
        runPlan(plan, false, 0, [&](Sqlite::Statement& row) {
            const std::string timebox = row.getString(0);
            const int64_t start = row.getInt64(1);
            const int64_t end = row.getInt64(2);
            if (!timebox.empty()) {
                const int64_t t0 = kqNow();
                const bool permittedNow = timeboxPermits(timebox, t0);
                for (int k = 1; k < kWeekHours; ++k) {
                    const int64_t probe = t0 + int64_t{k} * kHour;
                    if (timeboxPermits(timebox, probe) != permittedNow) {
                        if (probe < cutoff)
                            cutoff = probe;
                        break;
                    }
                }
            }
            if (start == 0 || start <= now) {
                if (end != 0 && now < end && end < cutoff)
                    cutoff = end;
            } else if (start < cutoff) {
                cutoff = start;
            }
            return true;
        });
        return cutoff == none ? 0 : cutoff;
    } catch (const std::exception&) {
        VEXO_LOG(readerLogger(), Logger::DEBUG, "Exception loading roles for user\n");
    }
    return 0;
}

bool KQDataReader::pamAppOk(const std::string& application)
{
    const LoggerPtr logger = readerLogger();
    VEXO_LOG(logger, Logger::DEBUG, "SAM, is user %s allowed to use PAM %s?\n", m_principal.c_str(),
             application.c_str());
    VEXO_LOG(logger, Logger::TRACE, "kqdatareader pam:%s", m_principal.c_str());
    const int64_t now = kqNow();
    // The privileged-command runner's own services are always permitted.
    if (startsWith(trim(application), "elevo", false, false))
        return true;
    try {
        Plan plan;
        plan.push_back(runOf(28, "u", {m_principal}));
        plan.push_back(runOnce(32));
        scheduleSqlForADGroup(plan, 31, 28, 29);
        scheduleSqlForLocalGroup(plan, 31, 28, 30);
        bool matched = false;
        bool seen = false;
        runPlan(plan, true, now, [&](Sqlite::Statement& row) {
            seen = true;
            if (::fnmatch(row.getString(0).c_str(), application.c_str(), 0) == 0) {
                matched = true;
                return false;
            }
            return true;
        });
        const bool answer = matched || (!seen && !m_sysRightsZone);
        VEXO_LOG(logger, Logger::DEBUG, "SAM, is user %s allowed to use PAM %s? %c\n", m_principal.c_str(),
                 application.c_str(), answer ? 'Y' : 'N');
        return answer;
    } catch (const std::exception&) {
    }
    return false;
}

bool KQDataReader::getSysRights(int& rights, bool& visible, bool useSummary)
{
    if (useSummary && m_uniformRights) {
        rights = m_uniformSysRights;
        visible = m_uniformVisible;
        return true;
    }
    VEXO_LOG(readerLogger(), Logger::TRACE, "kqdatareader sysrights dn:%s", m_principal.c_str());
    const int64_t now = kqNow();
    rights = 0;
    visible = false;
    try {
        Plan plan;
        if (directoryUser()) {
            plan.push_back(runOf(0, "u", {m_principal}));
            plan.push_back(runOnce(4));
            scheduleSqlForADGroup(plan, 3, 0, 1);
        } else {
            plan.push_back(runOf(0, "#", {m_principal, "#" + m_uid}));
            plan.push_back(runOnce(5));
        }
        scheduleSqlForLocalGroup(plan, 3, 0, 2);
        bool found = false;
        bool anyEffective = false;
        int merged = 0;
        bool seenVisible = false;
        runPlan(plan, false, 0, [&](Sqlite::Statement& row) {
            found = true;
            if (row.getInt(4) != 0)
                seenVisible = true;
            const int64_t start = row.getInt64(1);
            const int64_t end = row.getInt64(2);
            if ((start == 0 || start <= now) && (end == 0 || now <= end) && timeboxPermits(row.getString(3), now)) {
                const int word = static_cast<int>(static_cast<uint32_t>(row.getInt64(0)));
                merged = combineSysRights(word, anyEffective ? merged : static_cast<int>(SYSRIGHTS_AUDIT_NOT_REQUESTED));
                anyEffective = true;
            }
            return true;
        });
        rights = merged;
        visible = seenVisible;
        return found;
    } catch (const std::exception&) {
        rights = 0;
        visible = false;
    }
    return false;
}

bool KQDataReader::isSandBoxed(bool requireRsh)
{
    if (requireRsh && !m_hasRshRoles)
        return false;
    VEXO_LOG(readerLogger(), Logger::TRACE, "kqdatareader sandbox dn:%s", m_principal.c_str());
    try {
        if (m_sysRightsZone) {
            int rights = 0;
            if (m_user && m_user.attributeExists("_SysRights", false)) {
                const ADAttribute& attribute = m_user["_SysRights"];
                rights = attribute.empty() ? 0 : attribute.toInt();
            } else {
                bool visible = false;
                getSysRights(rights, visible, requireRsh);
            }
            return (rights & SYSRIGHTS_UNRESTRICTED_SHELL) == 0;
        }
        const int64_t now = kqNow();
        Plan plan;
        plan.push_back(runOf(25, "u", {m_principal}));
        scheduleSqlForADGroup(plan, 27, 25, 26);
        bool seen = false;
        bool freed = false;
        runPlan(plan, true, now, [&](Sqlite::Statement& row) {
            seen = true;
            if (row.getString(0).empty()) {
                freed = true;
                return false;
            }
            return true;
        });
        return freed ? false : seen;
    } catch (const std::exception&) {
    }
    return true;
}

bool KQDataReader::getDBTime(int64_t& time)
{
    try {
        boost::shared_ptr<Sqlite::Statement> query = statement(38);
        const bool found = query->step();
        if (found)
            time = query->getInt64(0);
        query->reset();
        return found;
    } catch (const std::exception& e) {
        VEXO_LOG(readerLogger(), Logger::DEBUG, "Exception reading KQ DB timestamp: %s", e.what());
    }
    return false;
}

}  // namespace vexo::sam
