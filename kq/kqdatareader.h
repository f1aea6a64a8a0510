// The query engine of the authorization store (channel "kq.datareader"):
// one reader over one connection, answering for one principal at a time.
// It registers four SQL functions on its connection, summarises the store's
// rights and limits so that some questions need no query, and plans each
// question as runs of a fixed statement table, matching the principal's
// groups through the member table, an SQL function or a list of values.
// A reader serves one caller at a time; its connection serves it alone.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "kq/sqlwrap.h"

namespace vexo::sam {

class KQDataReader {
public:
    static constexpr int kStatementCount = 39;
    static const char* const kStatementTexts[kStatementCount];

    // One planned run of one statement of the table.
    class SQLRun {
    public:
        SQLRun(int query, std::string principalType);
        // Sets hasValues and appends the values in order.
        void setValues(const std::vector<std::string>& values);

        int query;
        std::string principalType;  // bound before the values; empty: none
        bool hasValues = false;     // false: the statement runs once
        std::vector<std::string> values;
    };
    using SQLRunPtr = boost::shared_ptr<SQLRun>;
    using Plan = std::vector<SQLRunPtr>;
    using NameSet = std::set<std::string>;
    // Called for every row of a plan; false stops the plan.
    using RowHandler = std::function<bool(Sqlite::Statement&)>;

    // Opens the store (KQCache::Open with openFlags) and initialises.
    KQDataReader(bool sysRightsZone, const std::string& path, int openFlags, bool readOnly);
    // Initialises on an open store. Raises BadDataException "Could not
    // initialize kqcache reader" for an empty connection.
    KQDataReader(bool sysRightsZone, boost::shared_ptr<Sqlite::DB> db, bool readOnly);
    ~KQDataReader();
    KQDataReader(const KQDataReader&) = delete;
    KQDataReader& operator=(const KQDataReader&) = delete;

    // False only for an empty connection. Statement failures of the summary
    // pass out; the statistics are optional.
    bool init(bool sysRightsZone, boost::shared_ptr<Sqlite::DB> db, bool readOnly);

    // The current principal: a directory user with its principal key...
    void setUser(const ADObject& user, const std::string& principal);
    // ... or a local user ("all users": every assignment through a computer
    // role; uid and gid then keep their values).
    void setLocalUser(const std::string& name, const std::string& uid, const std::string& gid);

    // A new budget for the next question asked of this reader: whatever its
    // statements run, a question past the budget is interrupted (its
    // statement fails as SQLite's "interrupted").
    void resetBudget() noexcept { m_budgetLeft = kBudgetTicks; }

    // --- engine ---
    // The row's statement, compiled on first use, cleared on every reuse.
    boost::shared_ptr<Sqlite::Statement> statement(int row);
    // Whether the current directory user belongs to the directory group.
    bool isMember(const std::string& group);
    bool isLocalMember(const std::string& group) const { return m_localGroups.count(group) != 0; }
    void updateGroupSidFlag();
    bool useOptADGroup();
    bool useOptLocalGroup();
    void loadLocalGroups();
    void scheduleSqlForADGroup(Plan& plan, int memberRow, int valueRow, int functionRow);
    void scheduleSqlForLocalGroup(Plan& plan, int memberRow, int valueRow, int functionRow);
    // Runs the plan in order; with withNow, now is bound to parameters 1 and
    // 2 of every run first.
    void runPlan(const Plan& plan, bool withNow, int64_t now, const RowHandler& onRow);
    // Appends the row as a new object, one attribute per column (a later
    // column of the same name replaces an earlier one).
    static void appendRowObject(Sqlite::Statement& row, ADObjectListImpl& list);

    // --- queries (never raise; each failure answers a value that refuses
    // or confines) ---
    void getAssignments(NameSet& groups, NameSet& users, NameSet& localGroups, bool& allUsers, bool visibleOnly);
    void getAssignmentsForLocal(NameSet& localGroups, NameSet& userNames, NameSet& uids, bool& allLocalUsers,
                                bool visibleOnly);
    bool getAlwaysPermitLoginRAs(NameSet& userNames, NameSet& uids, NameSet& localGroups, bool& allLocalUsers);
    boost::shared_ptr<ADObjectListImpl> getRolesForUser();
    int64_t nextCutoff();
    bool pamAppOk(const std::string& application);
    bool getSysRights(int& rights, bool& visible, bool useSummary);
    bool isSandBoxed(bool requireRsh);
    bool getDBTime(int64_t& time);

    // --- what init read ---
    bool sysRightsZone() const noexcept { return m_sysRightsZone; }
    bool readOnly() const noexcept { return m_readOnly; }
    bool uniformRights() const noexcept { return m_uniformRights; }
    int uniformSysRights() const noexcept { return m_uniformSysRights; }
    bool uniformVisible() const noexcept { return m_uniformVisible; }
    bool hasRshRoles() const noexcept { return m_hasRshRoles; }
    bool noTimeLimits() const noexcept { return m_noTimeLimits; }
    int adGroupThreshold() const noexcept { return m_adGroupThreshold; }
    int localGroupThreshold() const noexcept { return m_localGroupThreshold; }
    int64_t groupStamp() const noexcept { return m_groupStamp; }
    const std::string& principal() const noexcept { return m_principal; }
    const NameSet& localGroups() const noexcept { return m_localGroups; }
    bool hasGroupSidList() const noexcept { return m_hasGroupSidList; }

private:
    // A directory user is current (an object with attributes).
    bool directoryUser() const;
    void registerFunctions();

    bool m_sysRightsZone = false;
    boost::shared_ptr<Sqlite::DB> m_db;
    // The library calls back every kBudgetStep virtual-machine steps; a
    // question may take kBudgetTicks calls, far beyond a real store's.
    static constexpr int kBudgetStep = 1000;
    static constexpr long kBudgetTicks = 200000;
    long m_budgetLeft = kBudgetTicks;
    boost::shared_ptr<Sqlite::Statement> m_statements[kStatementCount];
    bool m_readOnly = false;
    bool m_uniformRights = false;
    int m_uniformSysRights = 0;
    bool m_uniformVisible = false;
    bool m_hasRshRoles = false;
    bool m_noTimeLimits = false;
    int m_adGroupThreshold = 0;
    int m_localGroupThreshold = 0;
    int64_t m_groupStamp = 0;
    ADObject m_user{boost::shared_ptr<ADObjectImpl>()};
    std::string m_principal;
    std::string m_uid;
    std::string m_gid;
    bool m_hasGroupSidList = false;
    NameSet m_localGroups;
};

// The value-list threshold of a store's count of group principals:
// n / max(1, ceil(ln n / ln 2)), 0 for n <= 0.
int groupThreshold(int64_t count);

}  // namespace vexo::sam
