// Auto-zone lookups: a Unix name is an account name, an id leads back to
// the SID or GUID it was made from (one global-catalog search), or, for
// counted ids, to the cache's id index; every object found carries its
// derived attributes.
#include <cstdio>

#include "adnames/adnames.h"
#include "adnames/name_agent.h"
#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/enumeration_source.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "schema/autoschema.h"
#include "schema/autoschema_internal.h"
#include "schema/search_terms.h"

namespace vexo {

namespace {

using autozone::groupMembership;
using schema::SCOPE_SUBTREE;
constexpr CacheOps CANONICAL_OPS = 7;

std::string guidIdFilter(uint32_t id, const std::string& category)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%.8X", id);
    char filter[512];
    std::snprintf(filter, sizeof filter, "(&(objectGUID=\\%c%c\\%c%c\\%c%c*)(objectCategory=%s))", hex[6], hex[7],
                  hex[4], hex[5], hex[2], hex[3], category.c_str());
    return filter;
}

}  // namespace

ADObject AutoSchema::findByUPN(const std::string& upn, const std::string& category, CacheOps& cacheOps)
{
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "findByUPN - name:%s category:%s cacheOps:%x", upn.c_str(),
             category.c_str(), static_cast<unsigned>(cacheOps));
    return autozone::none();
}

ADObject AutoSchema::findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps)
{
    const LoggerPtr logger = autozone::logger();
    VEXO_LOG(logger, Logger::DEBUG, "findByUnixName - name:%s category:%s cacheOps:%x", name.c_str(),
             category.c_str(), static_cast<unsigned>(cacheOps));
    ADObject found = autozone::none();
    AutoZoneHelpers* helpers = autozone::helpers();
    if (category == "Person" || category == "Computer") {
        if (helpers != nullptr)
            found = helpers->findUserByADName(name, cacheOps);
    } else if (category == "Group") {
        if (groupMembership() && helpers != nullptr)
            found = helpers->findGroupByName(name, cacheOps);
    } else if (isNisMapCategory(category)) {
        VEXO_LOG(logger, Logger::DEBUG, "Skip name lookup of %s on auto schema", category.c_str());
    } else {
        VEXO_LOG(logger, Logger::DEBUG, "Attempted name lookup of a %s", category.c_str());
    }
    if (found && found.attributeExists("_negativeResponse", false))
        return autozone::none();
    ensureRequiredAttributes(found, cacheOps);
    return found;
}

ADObject AutoSchema::findByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps)
{
    const LoggerPtr logger = autozone::logger();
    VEXO_LOG(logger, Logger::DEBUG, "findByUnixID - id:0x%x category:%s cacheOps:%x", id, category.c_str(),
             static_cast<unsigned>(cacheOps));
    if (category == "Group" && !groupMembership())
        return autozone::none();
    const IdScheme scheme = getIdScheme();
    HelperAgent* agent = helperAgent();
    // Without an agent there is neither a directory nor a cache to ask.
    if (agent == nullptr)
        return autozone::none();
    ADObject found = autozone::none();
    if (scheme == IdScheme::Sequential) {
        AutoZoneHelpers* helpers = autozone::helpers();
        if (category == "Person" || category == "Computer") {
            if (helpers != nullptr)
                found = autozone::cachedObject(helpers->indexOfId(HelperKind::User, id));
        } else if (category == "Group") {
            if (helpers != nullptr)
                found = autozone::cachedObject(helpers->indexOfId(HelperKind::Group, id));
        } else if (isNisMapCategory(category)) {
            VEXO_LOG(logger, Logger::DEBUG, "Skip id lookup of %s on auto schema", category.c_str());
        } else {
            VEXO_LOG(logger, Logger::DEBUG, "Attempted id lookup of a %s", category.c_str());
        }
    } else {
        std::string filter;
        if (scheme == IdScheme::Rid) {
            const SID sid = idToSid(id);
            if (sid.isNull())
                return autozone::none();
            filter = stringPrintf("(&(objectSid=%s)(objectCategory=%s))", sid.toString().c_str(), category.c_str());
        } else {
            filter = guidIdFilter(id, category);
        }
        ADCacheBinding* gc = agent->agentGCBinding();
        if (gc == nullptr)
            return autozone::none();
        ADObjectList results =
            gc->search(filter, std::string(), minimalAttrList(), SCOPE_SUBTREE, 0, cacheOps, false, false);
        if (!results || results->empty())
            return autozone::none();
        if (results->size() > 1) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "Global catalog search returned more than 1 result with filter[%s]. Using the first one in the "
                     "list. id=%u.",
                     filter.c_str(), id);
        }
        // The GUID search compares three bytes only: the answer is the
        // first candidate whose own id is the one asked for.
        ADObject chosen = autozone::none();
        for (ADObject candidate : *results) {
            if (!candidate)
                continue;
            if (scheme == IdScheme::Rid || genGuidID(candidate) == id) {
                chosen = candidate;
                break;
            }
        }
        if (!chosen)
            return autozone::none();
        found = agent->find(chosen.getGuid(), allAttrList(), cacheOps);
    }
    ensureRequiredAttributes(found, cacheOps);
    return found;
}

ADObject AutoSchema::findUserGroupObject(const std::string& name, const std::string& category, bool unixOnly,
                                         const CacheOps& cacheOps)
{
    HelperAgent* agent = helperAgent();
    // Without an agent no name can be resolved.
    if (agent == nullptr)
        return autozone::none();
    ADNames names(dynamic_cast<NameAgent*>(agent), name);
    std::string blocked;
    if (names.getErrorText(blocked)) {
        VEXO_LOG(autozone::logger(), Logger::DEBUG,
                 "Name '%s' from category '%s' is from NTLM domain being blocked, skipping.\n", name.c_str(),
                 category.c_str());
        return autozone::none();
    }
    if (names.forms.empty())
        return autozone::none();
    CacheOps ops = cacheOps;
    ADObject found = agent->findObject(name, category, unixOnly, ops);
    if (found && found.attributeExists("_negativeResponse", false))
        found = autozone::none();
    if (isEmptyObject(found)) {
        const auto canonical = names.find(ADNAME_CANONICAL);
        if (canonical != names.forms.end()) {
            AutoZoneHelpers* helpers = autozone::helpers();
            found = helpers != nullptr ? helpers->findByCanonicalName((*canonical)->name, category, CANONICAL_OPS,
                                                                      attrListForCategory(category))
                                       : autozone::none();
            if (found && found.attributeExists("_negativeResponse", false))
                found = autozone::none();
        }
    }
    ensureRequiredAttributes(found, cacheOps);
    return found;
}

}  // namespace vexo
