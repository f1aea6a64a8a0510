#include "objecthelper/extobjecthelper.h"

#include "adobject/entry_value.h"
#include "binding/dnhelpers.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/extschema.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/no_object.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"

namespace vexo {

namespace {

LoggerPtr extLogger() { return getLogger("base.objecthelper.ext"); }

using objecthelper_detail::noObject;

std::string extensionKey(int depth, int type, const std::string& target)
{
    return std::to_string(depth) + ":" + std::to_string(type) + ":" + target;
}

}  // namespace

ExtensionObjectHelper::ExtensionObjectHelper() : m_index("extmgr") {}

ExtensionObjectHelper& ExtensionObjectHelper::instance() { return helperSingleton<ExtensionObjectHelper>(); }

int ExtensionObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".extension"); }

int ExtensionObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".extension"); }

void ExtensionObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    if (fresh && fresh.attributeExists("_negativeResponse", true))
        return;
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    const int depth = hierarchy.getZoneDepth(fresh);
    if (depth == -1)
        return;
    std::shared_ptr<ExtSchema> schema = hierarchy.requireSchema(depth);
    schema->markExtensionApplied(fresh);
    if (getIntAttr(fresh, "_ExtensionsApplied", 0) == 0) {
        VEXO_LOG(extLogger(), Logger::DEBUG, "Unknown extension type, name: %s, category: %s, displayName: %s.",
                 entryValue(fresh, "_dn").c_str(), fresh.getCategory().c_str(),
                 entryValue(fresh, "displayName").c_str());
        return;
    }
    const bool changed = !cached || fresh.usnChanged(cached);
    if (!changed) {
        fresh.setIndexed(cached.isIndexed());
        if (!fresh.attributeExists("_ManagedBy", true) && cached.attributeExists("_ManagedBy", true))
            fresh["_ManagedBy"] = cached["_ManagedBy"].m_values;
        if (fresh.attributeExists("_ManagedBy", true))
            return;
    }
    CacheOps ops = CACHE_OPS_DEFAULT;
    const std::string target = schema->getTargetDN(fresh, ops);
    if (!target.empty())
        fresh["_ManagedBy"] = target;
    if (cached && (cacheOps & CACHE_OPS_WRITE) != 0 &&
        entryValue(fresh, "_ManagedBy") != entryValue(cached, "_ManagedBy"))
        clearIndexes(cached);
}

bool ExtensionObjectHelper::expired(ADObject& object, const CacheOps& cacheOps)
{
    const std::string parent = getParentDN(entryValue(object, "_dn"));
    ObjectHelper* ages = this;
    if (parent.rfind("CN=Users,", 0) == 0)
        ages = &UserObjectHelper::instance();
    else if (parent.rfind("CN=Groups,", 0) == 0)
        ages = &GroupObjectHelper::instance();
    else if (parent.rfind("CN=Computers,", 0) == 0)
        ages = &ComputerObjectHelper::instance();
    return ObjectHelper::expired(object, ages->getExpirationTime(), ages->getRefreshTime(), cacheOps);
}

void ExtensionObjectHelper::index(ADObject& object)
{
    checkNullObject(object);
    int depth = 0;
    const bool carried = object.attributeExists("_zoneDepth", true);
    if (carried) {
        depth = getIntAttr(object, "_zoneDepth", 0);
    } else {
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        depth = hierarchy.getZoneDepth(object);
        if (depth == -1)
            return;
        if (!hierarchy.requireSchema(depth)->fetchCramValue(object, "altGuid").empty())
            return;
    }
    if (object.attributeExists("_ManagedBy", true)) {
        const std::string key =
            extensionKey(depth, getIntAttr(object, "_ExtensionsApplied", 0), entryValue(object, "_ManagedBy"));
        VEXO_LOG(extLogger(), Logger::TRACE, "Indexing extension object: %s key=%s",
                 entryValue(object, "_dn").c_str(), key.c_str());
        m_index.put(key, object.getGuid());
    }
    if (carried)
        object.removeAttribute("_zoneDepth");
}

void ExtensionObjectHelper::clearIndexes(ADObject& object)
{
    if (!object.attributeExists("_ManagedBy", true))
        return;
    const int depth = ZoneHierarchy::instance().getZoneDepth(object);
    if (depth == -1)
        return;
    const std::string key =
        extensionKey(depth, getIntAttr(object, "_ExtensionsApplied", 0), entryValue(object, "_ManagedBy"));
    VEXO_LOG(extLogger(), Logger::TRACE, "Clearing extension index for: %s key=%s", entryValue(object, "_dn").c_str(),
             key.c_str());
    m_index.erase(key);
}

void ExtensionObjectHelper::clearAllIndexes() { m_index.clear(); }

ADObject ExtensionObjectHelper::addExtendedObject(ADObject&, Binding&) { return noObject(); }

ADObject ExtensionObjectHelper::updateExtendedObject(ADObject&, Binding&) { return noObject(); }

void ExtensionObjectHelper::removeExtendedObject(ADObject&, Binding&) {}

ADObject ExtensionObjectHelper::getVEXOData(ADObject&, Binding&) { return noObject(); }

Guid ExtensionObjectHelper::indexOf(ADObject& target, int depth)
{
    std::string key = extensionKey(depth, getIntAttr(target, "_ExtensionsFilter", 0), target.getSID().toDN());
    VEXO_LOG(extLogger(), Logger::TRACE, "ExtObjHelper indexOf 1: %s", key.c_str());
    Guid guid = m_index.get(key);
    if (guid.isNull()) {
        key = extensionKey(depth, getIntAttr(target, "_ExtensionsFilter", 0), entryValue(target, "_dn"));
        guid = m_index.get(key);
    }
    VEXO_LOG(extLogger(), Logger::TRACE, "ExtObjHelper indexOf:%s returns guid:%s", key.c_str(),
             guid.isNull() ? "<NULL>" : guidToHex(guid.bytes()).c_str());
    return guid;
}

}  // namespace vexo
