// Netgroups built from directory groups (the triples of a group's
// members), and a netgroup's complete triple set over its member
// netgroups.
#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>

#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/group_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/netgroup_lookup_ops.h"
#include "objecthelper/netgroupobjecthelper.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using objecthelper_detail::CACHE_ONLY_LOOKUP;

using objecthelper_detail::netgroupLogger;

// A new UUID: random, time-based when there is no random source.
Guid newGuid()
{
    uuid_t uuid;
    uuid_generate(uuid);
    GuidBytes bytes{};
    static_assert(sizeof(uuid) == sizeof(bytes.b));
    std::memcpy(bytes.b, uuid, sizeof(bytes.b));
    return Guid(bytes);
}

long countOf(ADObject& object, const char* name)
{
    return object.attributeExists(name, false) ? static_cast<long>(object[name].size()) : 0;
}

bool listsValue(ADObject& object, const char* name, const std::string& value)
{
    if (!object.attributeExists(name, false))
        return false;
    const ADValues& values = object[name].m_values;
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

void groupToTriples(ADObject& group, ADAttribute& triples)
{
    const LoggerPtr logger = netgroupLogger();
    const std::string dn = entryValue(group, "_dn");
    if (!group.attributeExists("_Computers", false)) {
        std::list<std::string> visited;
        fetchGroupComputers(group, visited, CACHE_OPS_DEFAULT);
    }
    const bool users = group.attributeExists("_Members", true);
    const bool hosts = group.attributeExists("_Computers", true);
    if (users && hosts)
        VEXO_LOG(logger, Logger::DEBUG, "Netgroup %s contains both users and hosts which is unusual", dn.c_str());
    if (users) {
        for (const std::string& user : group["_Members"].m_values)
            triples.add(makeTriple("-", user, ""));
    }
    if (hosts) {
        for (const std::string& host : group["_Computers"].m_values)
            triples.add(makeTriple(host, "-", ""));
    }
    VEXO_LOG(logger, Logger::DEBUG, "Translated %s into %ld triples", dn.c_str(), static_cast<long>(triples.size()));
}

ADObject makeNetgroup(const std::string& reference, const CacheOps& cacheOps)
{
    ADObject group = GroupObjectHelper::findGroupBySamAccountName(reference, cacheOps);
    if (isEmptyObject(group) || group.attributeExists("_negativeResponse", false))
        throw NotFoundException(__FILE__, __LINE__, "No such group " + reference, 1);
    const std::string name = sanitizeNetgroupName(reference);
    const std::string groupDN = entryValue(group, "_dn");
    ADObject netgroup("CN=" + name + ",CN=netgroup,CN=NisMaps," + groupDN);
    netgroup.setGuid(newGuid());
    netgroup.setAcquired(group.getAcquired());
    netgroup["objectCategory"] = "CN=NisNetgroup,CN=Schema,CN=Configuration," + dnToDomain(groupDN);
    netgroup["_ngrName"] = name;
    groupToTriples(group, netgroup["_ngrTriples"]);
    netgroup["sAMAccountName"] = reference;
    if (group.attributeExists("_server", true))
        netgroup["_server"] = group["_server"].m_values;
    netgroup["cn"] = name;
    netgroup["_FakeObject"] = "TRUE";
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    if (cache != nullptr && (cacheOps & CACHE_OPS_WRITE) != 0)
        cache->store(netgroup);
    VEXO_LOG(netgroupLogger(), Logger::DEBUG, "Created netgroup %s with %ld members", name.c_str(),
             countOf(netgroup, "_ngrTriples"));
    return netgroup;
}

void createADNetgroups(ADObject& entry, const CacheOps& cacheOps)
{
    if (!entry.attributeExists("_ngrADGroups", false))
        return;
    NetgroupObjectHelper& helper = NetgroupObjectHelper::instance();
    const ADValues references = entry["_ngrADGroups"].m_values;
    for (const std::string& reference : references) {
        const std::string name = sanitizeNetgroupName(reference);
        if (isEmptyObject(helper.findNetgroupByName(name, CACHE_ONLY_LOOKUP))) {
            try {
                makeNetgroup(reference, cacheOps);
            } catch (const VEXOException& e) {
                VEXO_LOG(netgroupLogger(), Logger::INFO, "Can't create netgroup from AD group %s: %s",
                         reference.c_str(), e.what());
                continue;
            }
        }
        if (!listsValue(entry, "_ngrMemberGroups", name))
            entry["_ngrMemberGroups"].add(name);
    }
    if (entry.attributeExists("_ngrMemberGroups", false))
        sortUniqueValues(entry["_ngrMemberGroups"]);
}

void expandTriples(ADObject& netgroup, std::list<std::string>& visited, const CacheOps& cacheOps)
{
    visited.push_back(entryValue(netgroup, "_dn"));
    netgroup.deserialize();
    const std::string name = entryValue(netgroup, "_ngrName");
    netgroup["_ngrAllTriples"] = ADValues();
    NetgroupObjectHelper& helper = NetgroupObjectHelper::instance();
    const ADValues members =
        netgroup.attributeExists("_ngrMemberGroups", false) ? netgroup["_ngrMemberGroups"].m_values : ADValues();
    for (const std::string& member : members) {
        ADObject found = helper.findNetgroupByName(member, cacheOps);
        if (!found || found.attributeExists("_negativeResponse", false)) {
            VEXO_LOG(netgroupLogger(), Logger::INFO, "Unmapped member netgroup %s found in %s", member.c_str(),
                     name.c_str());
            continue;
        }
        if (std::find(visited.begin(), visited.end(), entryValue(found, "_dn")) != visited.end())
            continue;
        expandTriples(found, visited, cacheOps);
        if (found.attributeExists("_ngrAllTriples", false))
            netgroup["_ngrAllTriples"].append(found["_ngrAllTriples"].m_values);
    }
    if (netgroup.attributeExists("_ngrTriples", false))
        netgroup["_ngrAllTriples"].append(netgroup["_ngrTriples"].m_values);
    sortUniqueValues(netgroup["_ngrAllTriples"]);
    VEXO_LOG(netgroupLogger(), Logger::DEBUG, "Netgroup %s has %d triples and %d total triples from %d subgroups\n",
             name.c_str(), static_cast<int>(countOf(netgroup, "_ngrTriples")),
             static_cast<int>(countOf(netgroup, "_ngrAllTriples")),
             static_cast<int>(countOf(netgroup, "_ngrMemberGroups")));
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    if (cache != nullptr && (cacheOps & CACHE_OPS_WRITE) != 0)
        cache->update(netgroup);
}

}  // namespace vexo
