// The query engine: construction and summary, the current principal, the
// statement cache, group matching, the planner and the plan runner.
#include "kq/kqdatareader.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <sys/stat.h>

#include "kq/kqcache.h"
#include "kq/kqdatareader_common.h"
#include "localacct/handler.h"
#include "runtime/error_util.h"
#include "runtime/log.h"

namespace vexo::sam {

namespace {

const char* const kGroupFile = "/etc/group";
using datareader_detail::kAllUsers;
using datareader_detail::readerLogger;

// The first value of an attribute, "" when absent or empty.
std::string firstValue(ADObject& object, const char* name)
{
    if (!object || !object.attributeExists(name, true))
        return std::string();
    const ADAttribute& attribute = object[name];
    return attribute.m_values.empty() ? std::string() : attribute.m_values.front();
}

}  // namespace

int groupThreshold(int64_t count)
{
    const int n = static_cast<int>(count);
    if (n <= 0)
        return 0;
    int m = static_cast<int>(std::ceil(std::log(static_cast<double>(n)) / 0.6931471805599453));
    if (m < 1)
        m = 1;
    return n / m;
}

KQDataReader::SQLRun::SQLRun(int queryRow, std::string type) : query(queryRow), principalType(std::move(type)) {}

void KQDataReader::SQLRun::setValues(const std::vector<std::string>& list)
{
    hasValues = true;
    values.reserve(values.size() + list.size());
    values.insert(values.end(), list.begin(), list.end());
}

KQDataReader::KQDataReader(bool sysRightsZone, const std::string& path, int openFlags, bool readOnly)
{
    if (!init(sysRightsZone, KQCache::Open(path, openFlags), readOnly))
        throw BadDataException(__FILE__, __LINE__, "Could not initialize kqcache reader", 0);
}

KQDataReader::KQDataReader(bool sysRightsZone, boost::shared_ptr<Sqlite::DB> db, bool readOnly)
{
    if (!init(sysRightsZone, std::move(db), readOnly))
        throw BadDataException(__FILE__, __LINE__, "Could not initialize kqcache reader", 0);
}

KQDataReader::~KQDataReader()
{
    for (auto& slot : m_statements)
        slot.reset();
    // The connection may outlive this reader: its functions must not reach
    // a reader that is gone.
    if (m_db && m_db->handle() != nullptr) {
        for (const char* name : {"ismember", "islmember", "timebox", "isalwayspermitloginrole"})
            sqlite3_create_function(m_db->handle(), name, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
        sqlite3_progress_handler(m_db->handle(), 0, nullptr, nullptr);
    }
}

bool KQDataReader::init(bool sysRightsZone, boost::shared_ptr<Sqlite::DB> db, bool readOnly)
{
    if (!db)
        return false;
    m_sysRightsZone = sysRightsZone;
    m_db = std::move(db);
    m_readOnly = readOnly;
    resetBudget();
    registerFunctions();

    {
        boost::shared_ptr<Sqlite::Statement> summary = m_db->prepare(
            "select distinct role.sysrights, role.visible from role,assignment where assignment.role = role.id");
        m_uniformRights = true;
        m_uniformSysRights = 0;
        m_uniformVisible = false;
        if (summary->step()) {
            m_uniformSysRights = summary->getInt(0);
            m_uniformVisible = summary->getInt(1) != 0;
            if (summary->step())
                m_uniformRights = false;
        }
    }
    m_hasRshRoles =
        m_db->prepare("select count(*) from role,assignment where assignment.role = role.id and role.rsh not null")
            ->queryInt() > 0;
    const int timeboxes =
        m_db->prepare("select count(*) from role,assignment where assignment.role = role.id and role.timebox not null")
            ->queryInt();
    const int limits = m_db->prepare("select count(*) from role,assignment where assignment.role = role.id and "
                                     "(assignment.start not null or assignment.end not null)")
                           ->queryInt();
    m_noTimeLimits = timeboxes == 0 && limits == 0;

    m_groupStamp = 0;
    m_adGroupThreshold = 0;
    m_localGroupThreshold = 0;
    try {
        std::map<std::string, int64_t> stats;
        boost::shared_ptr<Sqlite::Statement> query = m_db->prepare("select key, value from vorantis_sam_stat1");
        while (query->step())
            stats[query->getString(0)] = query->getInt64(1);
        auto value = [&stats](const char* key) {
            const auto it = stats.find(key);
            return it == stats.end() ? int64_t{0} : it->second;
        };
        m_groupStamp = value("groupstamp");
        m_adGroupThreshold = groupThreshold(value("adgroup"));
        m_localGroupThreshold = groupThreshold(value("lgroup"));
    } catch (const std::exception&) {
        // Statistics are optional: without them no value list is planned.
    }
    return true;
}

void KQDataReader::setUser(const ADObject& user, const std::string& principal)
{
    m_user = user;
    m_principal = principal;
    m_uid.clear();
    m_gid.clear();
    m_hasGroupSidList = false;
    m_localGroups.clear();
}

void KQDataReader::setLocalUser(const std::string& name, const std::string& uid, const std::string& gid)
{
    m_user = ADObject(boost::shared_ptr<ADObjectImpl>());
    m_principal = name;
    if (name != kAllUsers) {
        m_uid = uid;
        m_gid = gid;
    }
    m_hasGroupSidList = false;
    m_localGroups.clear();
}

bool KQDataReader::directoryUser() const { return !isEmptyObject(m_user); }

boost::shared_ptr<Sqlite::Statement> KQDataReader::statement(int row)
{
    boost::shared_ptr<Sqlite::Statement>& slot = m_statements[row];
    if (slot) {
        slot->clear();
        return slot;
    }
    slot = m_db->prepare(kStatementTexts[row]);
    return slot;
}

bool KQDataReader::isMember(const std::string& group)
{
    if (!m_hasGroupSidList) {
        boost::shared_ptr<Sqlite::Statement> query = statement(34);
        query->bind(1, m_principal);
        query->bind(2, group);
        const bool found = query->step();
        query->reset();
        return found;
    }
    const ADValues& values = m_user["_groupSidList"].m_values;
    if (m_readOnly)
        return std::find(values.begin(), values.end(), group) != values.end();
    // The user helpers keep the list sorted without duplicates.
    const auto it = std::lower_bound(values.begin(), values.end(), group);
    return it != values.end() && !(group < *it);
}

void KQDataReader::updateGroupSidFlag()
{
    m_hasGroupSidList = m_user && m_user.getCategory() == "Person" && m_user.attributeExists("_groupSidList", true) &&
                        !m_user["_groupSidList"].m_values.empty();
}

bool KQDataReader::useOptADGroup()
{
    const int n = (m_user && m_user.attributeExists("_groupSidList", true))
                      ? static_cast<int>(m_user["_groupSidList"].m_values.size())
                      : 0;
    VEXO_LOG(readerLogger(), Logger::TRACE, "Use optimized sql for AD group: %d < %d", n, m_adGroupThreshold);
    return n < m_adGroupThreshold;
}

bool KQDataReader::useOptLocalGroup()
{
    const int n = static_cast<int>(m_localGroups.size());
    VEXO_LOG(readerLogger(), Logger::TRACE, "Use optimized sql for local group: %d < %d", n, m_localGroupThreshold);
    return n < m_localGroupThreshold;
}

void KQDataReader::loadLocalGroups()
{
    m_localGroups.clear();
    std::string name = m_principal;
    std::string gid = m_gid;
    if (directoryUser()) {
        name = firstValue(m_user, "_UnixName");
        gid = firstValue(m_user, "_Gid");
    }
    LocalAccountHandler::instance().getLocalUserGroups(name, gid, m_localGroups);
}

void KQDataReader::scheduleSqlForADGroup(Plan& plan, int memberRow, int valueRow, int functionRow)
{
    updateGroupSidFlag();
    if (!m_hasGroupSidList) {
        auto run = boost::make_shared<SQLRun>(memberRow, "g");
        run->setValues({m_principal});
        plan.push_back(run);
        return;
    }
    if (!useOptADGroup()) {
        plan.push_back(boost::make_shared<SQLRun>(functionRow, ""));
        return;
    }
    const ADValues& sids = m_user["_groupSidList"].m_values;
    auto run = boost::make_shared<SQLRun>(valueRow, "g");
    run->setValues(std::vector<std::string>(sids.begin(), sids.end()));
    if (!run->values.empty())
        plan.push_back(run);
}

void KQDataReader::scheduleSqlForLocalGroup(Plan& plan, int memberRow, int valueRow, int functionRow)
{
    std::string name = m_principal;
    std::string gid = m_gid;
    if (directoryUser()) {
        name = firstValue(m_user, "_UnixName");
        gid = firstValue(m_user, "_Gid");
    }
    if (name.empty())
        return;
    auto memberRun = [&] {
        auto run = boost::make_shared<SQLRun>(memberRow, "%");
        run->setValues({name, "#" + gid});
        plan.push_back(run);
    };
    struct stat st {};
    if (::stat(kGroupFile, &st) != 0 || static_cast<int64_t>(st.st_mtime) == m_groupStamp) {
        memberRun();
        return;
    }
    const LoggerPtr logger = readerLogger();
    VEXO_LOG(logger, Logger::DEBUG, "/etc/group is newer than kq.cache, need to read from LAH");
    if (m_readOnly) {
        VEXO_LOG(logger, Logger::TRACE, "Update local group info is disabled in read-only mode.");
        memberRun();
        return;
    }
    loadLocalGroups();
    if (useOptLocalGroup()) {
        auto run = boost::make_shared<SQLRun>(valueRow, "%");
        run->setValues(std::vector<std::string>(m_localGroups.begin(), m_localGroups.end()));
        if (!run->values.empty())
            plan.push_back(run);
    } else {
        plan.push_back(boost::make_shared<SQLRun>(functionRow, ""));
    }
}

void KQDataReader::runPlan(const Plan& plan, bool withNow, int64_t now, const RowHandler& onRow)
{
    for (const SQLRunPtr& run : plan) {
        boost::shared_ptr<Sqlite::Statement> query = statement(run->query);
        int parameter = 1;
        if (withNow) {
            query->bind(1, now);
            query->bind(2, now);
            parameter = 3;
        }
        if (!run->principalType.empty())
            query->bind(parameter++, run->principalType);
        auto stepAll = [&] {
            while (query->step()) {
                if (!onRow(*query))
                    return false;
            }
            return true;
        };
        if (run->hasValues) {
            for (const std::string& value : run->values) {
                query->bind(parameter, value);
                const bool more = stepAll();
                query->reset();
                if (!more)
                    return;
            }
        } else {
            const bool more = stepAll();
            query->reset();
            if (!more)
                return;
        }
    }
}

void KQDataReader::appendRowObject(Sqlite::Statement& row, ADObjectListImpl& list)
{
    ADObject object;
    const int columns = row.columnCount();
    for (int i = 0; i < columns; ++i)
        object[row.columnName(i)] = row.getString(i);
    list.push_back(object);
}

}  // namespace vexo::sam
