// The agent's computer object: finding it, the test that it is usable
// through a binding, the site names written onto it and the zone GUID read
// from it. Channel "base.adagent".
#include "agent/adagent.h"
#include "agent/adagent_internal.h"

#include "adobject/entry_value.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/member_refresh.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/extschema.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const vexo::LoggerPtr& computerLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

constexpr int kComputerRc = 1027;
using vexo::agent_detail::kSubtree;

using vexo::agent_detail::save;

}  // namespace

vexo::ADObject ADAgent::findComputer(ADBind* binding, bool readCache)
{
    VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Finding computer object (readCache=%s) ...",
             readCache ? "true" : "false");
    ADBind* use = binding != nullptr ? binding : dcBinding;
    auto* cached = dynamic_cast<ADCacheBinding*>(use);
    const char* const* attrs = vexo::ComputerObjectHelper::attrList();
    const vexo::CacheOps cacheOps = readCache ? 7 : 271;
    const std::string account = vexo::machineAccountName();
    vexo::ADObject answer(static_cast<vexo::ADObjectImpl*>(nullptr));
    try {
        const vexo::Guid guid = getComputerGuid();
        if (!guid.isNull()) {
            const std::string dn = guid.toExtendedDN();
            answer = cached != nullptr ? cached->fetch(dn, attrs, "(objectclass=*)", cacheOps, false)
                                       : use->fetch(dn, attrs, "(objectclass=*)", false);
        } else {
            const std::string filter = "(samAccountName=" + vexo::escapeFilterValue(account) + ")";
            const std::string base = domainToLowerCaseDN(domain);
            vexo::ADObjectList found = cached != nullptr
                                           ? cached->search(filter, base, attrs, kSubtree, 0, cacheOps, false, false)
                                           : use->search(filter, base, attrs, kSubtree, 0, false, false);
            if (found && found->size() == 1) {
                answer = found->front();
            } else if (found && found->size() > 1) {
                std::string text = "Our computer's SAM name is not unique:";
                for (vexo::ADObject entry : *found)
                    text += " " + vexo::entryValue(entry, "_dn");
                VEXO_LOG(computerLogger(), vexo::Logger::ERROR, "%s", text.c_str());
            }
        }
    } catch (const LDAPException& error) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "findComputer LDAP Exception: %s", error.what());
    }
    if (answer && !vexo::isEmptyObject(answer)) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Found our computer object %s",
                 vexo::entryValue(answer, "_dn").c_str());
        return answer;
    }
    throw BaseException(__FILE__, __LINE__,
                        vexo::stringPrintf("Unable to fetch our computer object from AD: %s", account.c_str()),
                        kComputerRc);
}

bool ADAgent::isComputerAccountEnabled(ADBind* binding)
{
    try {
        vexo::ADObject computer = findComputer(binding, false);
        const int control = vexo::getIntAttr(computer, "userAccountControl", 0);
        if ((control & 2) != 0)
            throw BaseException(__FILE__, __LINE__, "machine account is disabled", kComputerRc);
        return true;
    } catch (const VEXOException&) {
        return false;
    }
}

void ADAgent::updateSiteInfo2ComputerObject(const std::string& preferredSite, const std::string& subnetSite)
{
    if (!daemonMode)
        return;
    try {
        vexo::ADObject computer = findComputer(nullptr, false);
        if (strcasecmp(vexo::entryValue(computer, "_PreferredSite").c_str(), preferredSite.c_str()) == 0 &&
            strcasecmp(vexo::entryValue(computer, "_SubnetSite").c_str(), subnetSite.c_str()) == 0)
            return;
        computer["_PreferredSite"] = preferredSite;
        computer["_SubnetSite"] = subnetSite;
        vexo::ADObject target = vexo::ComputerObjectHelper::packVEXOData4Target(computer);
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG,
                 "Update site infomation(PreferredSite:%s, SubnetSite:%s) to computer object(dn=%s)",
                 preferredSite.c_str(), subnetSite.c_str(), vexo::entryValue(computer, "_dn").c_str());
        dcBinding->update(target, -1);
    } catch (const std::exception& error) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Failed to update site information to computer object:%s",
                 error.what());
    }
}

void ADAgent::searchAndStoreGUID()
{
    VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "%s", "Searching for zone GUID");
    try {
        vexo::ADObject computer = findComputer(nullptr, false);
        {
            const vexo::SID& sid = computer.getSID();
            vexo::Lock lock(stateMutex);
            computerGuid = computer.getGuid();
            domainSid = sid.isNull() ? vexo::SID() : sid.domainSID();
        }
        const std::string previousName = vexo::loadSetting("zonename");
        if (computer.attributeExists("_ZoneGuid", true)) {
            const std::string newZone =
                vexo::guidToHex(vexo::guidFromString(vexo::entryValue(computer, "_ZoneGuid")));
            vexo::ADObject zoneObject = find(vexo::Guid(newZone), vexo::getZoneObjectAttrs(), vexo::CacheOps(7));
            const std::string current = getZoneGuid();
            if (!zoneObject || vexo::isEmptyObject(zoneObject)) {
                if (newZone != current)
                    VEXO_LOG(computerLogger(), vexo::Logger::WARN,
                             "Unable to switch zone from \"%s\" to \"%s\", continue to use old zone GUID.",
                             current.c_str(), newZone.c_str());
                throw vexo::NotFoundException(
                    __FILE__, __LINE__, vexo::stringPrintf("Unable to get zone object using guid %s.", newZone.c_str()),
                    -1);
            }
            const std::string newName = vexo::entryValue(zoneObject, "_dn");
            VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "using AD zone name: %s, previous zone name: %s",
                     newName.c_str(), previousName.c_str());
            save("zonename", newName);
            std::string newSchema = vexo::entryValue(zoneObject, "_Schema");
            vexo::appendZoneVersion(newSchema, zoneObject);
            const std::string previousSchema = vexo::loadSetting("schema");
            if (newZone != current || newSchema != previousSchema) {
                VEXO_LOG(computerLogger(), vexo::Logger::INFO,
                         "Changing zone from \"%s\"(schema=%s) to \"%s\"(schema=%s)", current.c_str(),
                         previousSchema.c_str(), newZone.c_str(), newSchema.c_str());
                {
                    vexo::Lock lock(stateMutex);
                    zone = newZone;
                }
                ScheduleBGAllCacheFlush();
                save("zone", newZone);
                save("schema", newSchema);
                vexo::ZoneHierarchy& hierarchy = vexo::ZoneHierarchy::instance();
                hierarchy.clear();
                if (std::shared_ptr<vexo::ExtSchema> schema = hierarchy.getSchema(1))
                    schema->setZoneGuid(newZone, true);
            }
        } else {
            std::shared_ptr<vexo::ExtSchema> schema = vexo::ZoneHierarchy::instance().getSchema(1);
            const std::string type = schema ? schema->getType() : std::string("NULL");
            if (type != "NULL" && type != "NULL_AUTO")
                VEXO_LOG(computerLogger(), vexo::Logger::ERROR, "%s", "Zone guid not set in Computer attribute!");
        }
    } catch (const VEXOException& error) {
        VEXO_LOG(computerLogger(), vexo::Logger::DEBUG, "Unable to get our computer or zone GUID: %s", error.what());
    }
}

// --- The global catalog's search with the controller's fall-back ---

namespace {

constexpr vexo::CacheOps kLookupOps = 7;
constexpr vexo::CacheOps kMemberLookupOps = 13;
// The member list the Unix lookups answer from.
constexpr int kUnixMembers = 0;

int pagedSearchMax()
{
    const std::string value = vexo::Props().getValue("agentrix.paged.search.max");
    return value.empty() ? 100 : static_cast<int>(std::strtoul(value.c_str(), nullptr, 10));
}

bool foundObject(const vexo::ADObject& object)
{
    vexo::ADObject copy = object;
    return !vexo::isEmptyObject(copy) && !copy.attributeExists("_negativeResponse", false);
}

}  // namespace

bool vexo::GuidByteOrder::operator()(const ADObject& a, const ADObject& b) const
{
    return std::memcmp(a.getGuid().data(), b.getGuid().data(), sizeof(GuidBytes)) < 0;
}

vexo::ADObjectList ADAgent::searchGCorDC(const std::string& filter, const std::string& base,
                                         const char* const* gcAttrs, const char* const* dcAttrs,
                                         const vexo::CacheOps& cacheOps)
{
    vexo::ADObjectList result;
    const int pageSize = pagedSearchMax();
    ADCacheBinding* answered = gcBinding;
    vexo::PagedObjectList pages;
    try {
        if (gcBinding == nullptr)
            throw BaseException(__FILE__, __LINE__, "no global catalog binding", 0);
        gcBinding->pagedSearch(pages, pageSize, filter, base, gcAttrs, kSubtree, 0, cacheOps, true, false);
    } catch (const VEXOException& failure) {
        VEXO_LOG(computerLogger(), vexo::Logger::INFO, "GC down, try DC for %s", filter.c_str());
        if (!isServerUnavailable(&failure) || dcBinding == nullptr)
            throw;
        answered = dcBinding;
        pages.reset();
        dcBinding->pagedSearch(pages, pageSize, filter, base, dcAttrs, kSubtree, 0, cacheOps, true, false);
    }
    while (pages && pages->objects) {
        result->insert(result->end(), pages->objects->begin(), pages->objects->end());
        if (pages->lastPage || pages->objects->empty())
            break;
        answered->nextPage(pages, cacheOps);
    }

    const std::string key = answered->searchMarkerKey(filter, "", kSubtree, 0);
    vexo::Guid markerGuid = vexo::MarkerObjectHelper::instance().getMarkerGuid(key, true);
    vexo::ADObject marker = gcCache != nullptr ? gcCache->fetch(markerGuid) : vexo::ADObject(nullptr);
    if (marker && !vexo::isEmptyObject(marker)) {
        marker.setAcquired(static_cast<int64_t>(std::time(nullptr)));
        marker["_searchGuidList"] = vexo::ADValues();
    } else {
        marker = answered->markerObject(markerGuid, "SearchMark", key);
    }
    if (!result->empty()) {
        marker.removeAttribute("_negativeResponse");
        for (const vexo::ADObject& object : *result) {
            vexo::checkNullObject(object);
            marker["_searchGuidList"].add(object.getGuid().toHex());
        }
    } else {
        marker["_negativeResponse"] = "TRUE";
    }
    if (gcCache != nullptr)
        gcCache->store(marker);
    return result;
}

// --- Users and the members of groups, by name ---

void ADAgent::getUsersAndGroups(const std::vector<std::string>& users, const std::vector<std::string>& groups,
                                vexo::ADObjectSet& result, const std::string& operation)
{
    const vexo::LoggerPtr& logger = computerLogger();
    for (const std::string& name : users) {
        try {
            vexo::ADObject user = vexo::UserObjectHelper::instance().findUserByName(name, kLookupOps);
            if (!foundObject(user)) {
                VEXO_LOG(logger, vexo::Logger::WARN, "Unable to %s for user '%s': user was not found",
                         operation.c_str(), name.c_str());
                continue;
            }
            result->insert(user);
        } catch (const std::exception& failure) {
            VEXO_LOG(logger, vexo::Logger::ERROR, "%s skipped for user '%s': %s", operation.c_str(), name.c_str(),
                     failure.what());
        }
    }
    for (const std::string& groupName : groups) {
        try {
            vexo::ADObject group = vexo::GroupObjectHelper::findGroupByAnyName(groupName, false, kLookupOps);
            if (!foundObject(group)) {
                VEXO_LOG(logger, vexo::Logger::WARN, "Unable to %s for members of group '%s': group was not found",
                         operation.c_str(), groupName.c_str());
                continue;
            }
            vexo::checkMembershipRefresh(group, kLookupOps, kUnixMembers, nullptr);
            const vexo::ADValues members =
                group.attributeExists("_Members", true) ? group["_Members"].m_values : vexo::ADValues();
            for (const std::string& member : members) {
                try {
                    vexo::ADObject user =
                        vexo::UserObjectHelper::instance().findUserByUnixName(member, kMemberLookupOps, false);
                    if (!foundObject(user)) {
                        VEXO_LOG(logger, vexo::Logger::WARN, "Unable to %s for %s in group '%s': user was not found",
                                 operation.c_str(), member.c_str(), groupName.c_str());
                        continue;
                    }
                    result->insert(user);
                } catch (const std::exception& failure) {
                    VEXO_LOG(logger, vexo::Logger::ERROR, "Unable to %s for user '%s': %s", operation.c_str(),
                             member.c_str(), failure.what());
                }
            }
        } catch (const std::exception& failure) {
            VEXO_LOG(logger, vexo::Logger::ERROR, "%s skipped for group '%s': %s", operation.c_str(),
                     groupName.c_str(), failure.what());
        }
    }
}
