// Fills the agent's cache with the users a hierarchical zone may show,
// before an enumeration of all users: the users the authorization store's
// role assignments name (by DN in batches per domain, by SID for users of
// other forests), each level's user profiles, and on request the users'
// private groups. Channel "base.zonehier".
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "discovery/netstate.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/dn.h"
#include "wire/sid.h"

namespace vexo {

namespace {

// Warms the cache in a fixed order: the assigned users, then the profiles of the zone levels, then
// private groups if the configuration asks for them. loadUserAssignments sends a principal either
// to a UserBatch, which collects DNs until a limit or a change of domain, or to a single lookup by
// SID. The objects found are dropped here, since the fetch itself is what counts. A failed fetch
// costs just that batch or user, while a shutdown of the agent ends the run with an exception.
LoggerPtr populateLogger() { return getLogger("base.zonehier"); }

constexpr CacheOps kFetchOps = 7;
constexpr unsigned long kDefaultBatch = 100;

// The thread's bulk-population flag is set while the assigned users are
// fetched.
class BulkFetchScope {
public:
    // Binds to the calling thread's own flag, so the scope must end on the thread that opened it.
    // The destructor writes false and not the earlier value, so scopes are not to be nested.
    BulkFetchScope() : m_flag(NetworkState::threadContext().inBulkFetch) { m_flag = true; }
    ~BulkFetchScope() { m_flag = false; }
    BulkFetchScope(const BulkFetchScope&) = delete;
    BulkFetchScope& operator=(const BulkFetchScope&) = delete;

private:
    bool& m_flag;
};

void stopWhenShuttingDown(HelperAgent* agent)
{
    // Call this outside the try blocks that swallow fetch errors, or the loop would carry on
    // through a shutdown.
    if (agent != nullptr && agent->agentShuttingDown())
        throw SystemException(__FILE__, __LINE__, "shutting down", 0);
}

// DNs of one domain fetched together.
class UserBatch {
public:
    UserBatch(ZoneHierarchy& hierarchy, HelperAgent* agent, unsigned long limit)
        : m_hierarchy(hierarchy), m_agent(agent), m_limit(limit)
    {
    }

    void add(const std::string& dn, const std::string& domain)
    {
        // The first DN sets the domain, so that an empty batch is not taken for a change of
        // domain.
        if (m_domain.empty())
            m_domain = domain;
        // With a limit of 100, the 101st DN of a domain first sends the 100 waiting and then
        // starts a new batch. A limit of 0 sends each DN alone. Principals arrive sorted by their
        // text and not by domain, so mixed domains give smaller batches.
        if (m_dns.size() >= m_limit || domain != m_domain) {
            flush();
            m_domain = domain;
        }
        m_dns.push_back(dn);
    }

    void flush()
    {
        stopWhenShuttingDown(m_agent);
        if (m_dns.empty())
            return;
        try {
            if (m_agent == nullptr)
                throw NotFoundException(__FILE__, __LINE__, "no agent", 0);
            ADCacheBinding* binding = m_agent->getBinding(m_domain);
            if (binding == nullptr)
                throw NotFoundException(__FILE__, __LINE__, "no binding", 0);
            (void)m_hierarchy.batchFetchUsers(*binding, m_dns, kFetchOps);
        } catch (const std::exception&) {
            VEXO_LOG(populateLogger(), Logger::WARN, "Cannot get %d user assignments to domain %s",
                     static_cast<int>(m_dns.size()), m_domain.c_str());
        }
        // Cleared after a failure too; otherwise these DNs would be sent again with the next
        // domain's binding.
        m_dns.clear();
    }

private:
    ZoneHierarchy& m_hierarchy;
    HelperAgent* m_agent;
    const unsigned long m_limit;
    std::string m_domain;
    std::vector<std::string> m_dns;
};

void fetchForeignUser(HelperAgent* agent, const std::string& principal, const char* const* attrs)
{
    const LoggerPtr logger = populateLogger();
    try {
        const std::string value = firstRDNValue(principal);
        // The caller has lowered the principal, while the text form of a SID starts with a capital
        // S.
        const SID sid(toUpper(value));
        if (sid.isNull() || agent == nullptr || !agent->isForeignSID(sid))
            return;
        VEXO_LOG(logger, Logger::DEBUG, "trying fetch by sid %s", value.c_str());
        (void)agent->find(sid, attrs, kFetchOps);
    } catch (const std::exception&) {
        VEXO_LOG(logger, Logger::DEBUG, "Cannot get cross forest user %s not found", principal.c_str());
    }
}

void loadUserAssignments(ZoneHierarchy& hierarchy, HelperAgent* agent, const std::set<std::string>& users)
{
    const LoggerPtr logger = populateLogger();
    BulkFetchScope bulk;
    VEXO_LOG(logger, Logger::DEBUG, "Loading user assignments... ");
    const char* const* attrs = attrListForCategory("Person");
    const std::string count = Props().get("agentrix.fetch.object.count", "");
    const unsigned long limit = count.empty() ? kDefaultBatch : stringToULong(count.c_str());
    UserBatch batch(hierarchy, agent, limit);
    for (const std::string& principal : users) {
        const std::string lower = toLower(principal);
        // A principal such as cn=amy,ou=staff,dc=example,dc=com goes to a batch. One without a dc
        // part names no domain to bind to, so it is tried as a SID.
        if (lower.find(",dc=") == std::string::npos) {
            stopWhenShuttingDown(agent);
            fetchForeignUser(agent, lower, attrs);
            continue;
        }
        std::string domain;
        try {
            domain = dnToDomain(lower);
        } catch (const VEXOException&) {
            VEXO_LOG(logger, Logger::DEBUG, "Cannot user %s not found", lower.c_str());
            continue;
        }
        batch.add(lower, domain);
    }
    // UserBatch does not flush in its destructor, so the last, partly filled batch is sent here,
    // while the bulk flag is still set.
    batch.flush();
}

}  // namespace

void ZoneHierarchy::populateCache()
{
    if (!hierarchical)
        return;
    std::set<std::string> groups;
    std::set<std::string> users;
    std::set<std::string> everyone;
    bool anyUser = false;
    sam::GetAssignments(groups, users, everyone, anyUser, true);
    HelperAgent* agent = helperAgent();
    if (everyone.empty())
        loadUserAssignments(*this, agent, users);
    // Without an entry in everyone and without anyUser, the filter takes just entries with a
    // keywords value that starts with altGuid:. In the other cases it is empty.
    const std::string filter = everyone.empty() && !anyUser ? "(keywords=altGuid:*)" : "";
    const int top = getZoneLevel();
    for (int level = 0; level <= top; ++level) {
        const std::shared_ptr<ExtSchema> schema = levelSchema(level);
        if (schema)
            schema->populateCache(DS_USER, filter);
    }
    if (Props().getBool("agentrix.iterate.private.groups", false)) {
        if (IDLookUp* lookup = UserObjectHelper::instance().getIDLookUp())
            populatePrivateGroups(*lookup);
    }
}

void populatePrivateGroups(IDLookUp& users)
{
    HelperAgent* agent = helperAgent();
    std::string key;
    ADObject user = users.getFirstByName(key);
    for (;;) {
        if (isEmptyObject(user))
            return;
        stopWhenShuttingDown(agent);
        const uint32_t uid = user.attributeExists("_Uid", true) ? user["_Uid"].toUInt() : 0;
        const uint32_t gid = user.attributeExists("_Gid", true) ? user["_Gid"].toUInt() : 0;
        // Equal IDs mark a private group: uid 10001 with gid 10001 looks up group 10001, while gid
        // 500 would look up nothing.
        if (uid == gid)
            (void)GroupObjectHelper::findGroupByGID(gid, true, kFetchOps);
        std::string next;
        user = users.getNextByName(key, next);
        if (isEmptyObject(user))
            return;
        // A key that does not advance would keep this loop running forever.
        if (next == key) {
            VEXO_LOG(populateLogger(), Logger::ERROR, "current item == next item. Cache corruption?");
            return;
        }
        key = next;
    }
}

}  // namespace vexo
