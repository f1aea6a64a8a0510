// Lookup by canonical name: the name index of users and groups first, then
// the name converted to a DN over the binding of its domain.
#include "adnames/canonical.h"
#include "cache/adcachebind.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/log.h"

namespace vexo {

namespace {

LoggerPtr lookupLogger() { return getLogger("base.objecthelper"); }

bool hasContent(const ADObject& object)
{
    return object && !(object.attributes().empty() && object.serializer() == nullptr);
}

}  // namespace

ADObject ObjectHelper::findByCanonicalName(const std::string& canonical, const std::string& category,
                                           const CacheOps& cacheOps, const char* const* attrs)
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return ADObject();
    const char* const* list = attrs != nullptr ? attrs : vexo::attrListForCategory(category);
    const std::size_t slash = canonical.find('/');
    if (canonical.find('.') == std::string::npos || slash == std::string::npos || slash == 0) {
        VEXO_LOG(lookupLogger(), Logger::DEBUG, "'%s' is not a canonical name", canonical.c_str());
        return ADObject();
    }
    if (slash < canonical.find('.')) {
        VEXO_LOG(lookupLogger(), Logger::DEBUG, "'%s' is not a canonical name (2)", canonical.c_str());
        return ADObject();
    }
    if ((cacheOps & 0x01) != 0 && (category == "Person" || category == "Group")) {
        const Guid guid = category == "Person" ? UserObjectHelper::instance().indexOf(canonical)
                                               : GroupObjectHelper::instance().indexOf(canonical);
        if (!guid.isNull()) {
            ADObject found = agent->find(guid, list, cacheOps);
            if (hasContent(found))
                return found;
        }
    }
    ADCacheBinding* binding = agent->getBinding(canonical.substr(0, slash));
    const std::string dn = dnFromCanonical(canonical, *binding, list, category);
    if (dn.empty()) {
        VEXO_LOG(lookupLogger(), Logger::DEBUG, "Can't find object '%s'", canonical.c_str());
        return ADObject();
    }
    return binding->fetch(dn, list, "(objectclass=*)", cacheOps, false);
}

}  // namespace vexo
