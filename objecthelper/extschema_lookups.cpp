// Extension objects through any schema: the target an extension object
// extends (a nearer zone level wins a uid or name conflict), the record of
// an applied extension, the writers, and the lookups by Unix id, name and
// principal name, built on the schema's filters and searches.
#include "objecthelper/extschema.h"

#include <algorithm>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/schema_hooks.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "wire/guid.h"

#include <ldap.h>

namespace vexo {

namespace {

using objecthelper_detail::schemaLogger;

using objecthelper_detail::noObject;

constexpr CacheOps LOOKUP_CURRENT_OPS = 5;
constexpr CacheOps REREAD_OPS = 15;
constexpr CacheOps OP_CHECK_STALE = 0x1;
constexpr CacheOps OP_STORE = 0x2;
constexpr int LDAP_REFERRAL_CODE = 10;

}  // namespace

ADObject ExtSchema::fetchTarget(ADObject& extension, const std::string& category, const CacheOps& cacheOps)
{
    const LoggerPtr logger = schemaLogger();
    CacheOps ops = cacheOps;
    const std::string dn = getTargetDN(extension, ops);
    if (dn.empty())
        return noObject();
    if (dn == entryValue(extension, "_dn"))
        return extension;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return noObject();
    const char* const* attrs = attrListForCategory(category);
    ADObject target = agent->find(dn, attrs, cacheOps);
    if (isEmptyObject(target))
        return noObject();
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    if ((cacheOps & OP_CHECK_STALE) != 0 && ObjectHelper::extensionChanged(target, extension, true) &&
        !hierarchy.loaded) {
        try {
            ADObject fresh = agent->find(dn, attrs, REREAD_OPS);
            if (const auto prepare = schemaHelperHooks().prepareTarget.load(); prepare != nullptr && fresh)
                prepare(fresh, cacheOps);
            target = fresh;
        } catch (const VEXOException&) {
        }
        if (isEmptyObject(target))
            return noObject();
    }
    if (!fetchCramValue(extension, "altGuid").empty()) {
        applyExtension(extension, target);
        if (hierarchy.loaded) {
            const uint32_t uid = target.attributeExists("_Uid", true) ? target["_Uid"].toUInt() : 0;
            const std::string name = entryValue(target, "_UnixName");
            VEXO_LOG(logger, Logger::TRACE, "Checking for uid or unixname conflict %s", name.c_str());
            for (int level = 0; level < m_zoneLevel; ++level) {
                try {
                    const std::shared_ptr<ExtSchema> nearer = hierarchy.levelSchema(level);
                    if (!nearer)
                        continue;
                    ADObject owner = nearer->findByUnixNameOrID(uid, name, category, ops);
                    if (!isEmptyObject(owner)) {
                        VEXO_LOG(logger, Logger::DEBUG,
                                 "Rejecting %s there is a uid or unixname conflict, with the extension object %s, "
                                 "depth %d",
                                 name.c_str(), entryValue(owner, "_dn").c_str(), level);
                        return noObject();
                    }
                } catch (const VEXOException&) {
                }
            }
        }
        if (const UserEnumerationHooks hooks = userEnumerationHooks(); hooks.setShell != nullptr)
            hooks.setShell(target, false, ops);
        if (const auto post = schemaHelperHooks().postExtendObject.load())
            post(target, ops);
        if (const auto sanityCheck = schemaHelperHooks().sanityCheck.load())
            sanityCheck(target);
        target.setIndexed(false);
        if (const auto store = schemaHelperHooks().storeObject.load(); store != nullptr && (cacheOps & OP_STORE) != 0)
            store(*agent, target);
    }
    const auto required = schemaHelperHooks().hasRequiredAttrs.load();
    if (required == nullptr || required(target))
        return target;
    VEXO_LOG(logger, Logger::DEBUG, "Object %s does not have all required attributes, ignoring!",
             entryValue(target, "_dn").c_str());
    return noObject();
}

void ExtSchema::applyExtension(ADObject& extension, ADObject& target)
{
    loadAttributes(extension, target);
    const std::string id = guidToHex(extension.getGuid().bytes());
    ADValues applied;
    if (target.attributeExists("_ObjectExtended", true))
        applied = target["_ObjectExtended"].m_values;
    applied.push_back(id);
    applied.sort();
    applied.unique();
    target["_ObjectExtended"] = applied;
    const std::string usn = entryValue(extension, "uSNChanged");
    target["_extendedObjUSN" + id] = usn.empty() ? std::string("X") : usn;
}

// Replacing keeps the old entry until the new one is written: when the
// re-add fails, the old entry is put back and the re-add's failure raised.
ADObject ExtSchema::addExtendedObject(ADObject object, Binding& binding, int flags)
{
    const LoggerPtr logger = schemaLogger();
    Binding* ext = getExtensionBinding(&binding);
    VEXO_LOG(logger, Logger::DEBUG, "Creating extension object for %s", entryValue(object, "_dn").c_str());
    ADObject result = makeExtendedObject(object, ext);
    if (isEmptyObject(result) || ext == nullptr)
        return result;
    try {
        ext->add(result);
        return result;
    } catch (const LDAPException& exists) {
        if (exists.rc() != LDAP_ALREADY_EXISTS || flags == 0)
            throw;
        const std::string dn = result.getDN();
        // The old object, whole, before it goes: a caching binding's copy
        // keeps its attributes in the stored image until it is expanded.
        ADObject previous = noObject();
        try {
            std::vector<const char*> names;
            for (const char* const* name = extensionObjectAttrArray(); *name != nullptr; ++name)
                names.push_back(*name);
            names.push_back("objectClass");
            names.push_back(nullptr);
            const ADObject fetched = ext->fetch(dn, names.data(), "(objectclass=*)", false);
            if (!isEmptyObject(fetched)) {
                previous = ADObject(fetched).clone();
                previous.deserialize(true);
            }
        } catch (const VEXOException&) {
            throw exists;
        }
        // What cannot be read could not be put back: it is left alone.
        if (isEmptyObject(previous)) {
            VEXO_LOG(logger, Logger::ERROR, "Could not read extension object %s to replace it", dn.c_str());
            throw exists;
        }
        try {
            ext->remove(result, false);
        } catch (const VEXOException&) {
            throw exists;
        }
        try {
            ext->add(result);
        } catch (const VEXOException&) {
            try {
                // The server keeps its own change number.
                ADObject restore(dn);
                for (const auto& [name, attribute] : previous.attributes()) {
                    if (name != "uSNChanged" && name[0] != '_')
                        restore[name] = attribute.m_values;
                }
                ext->add(restore);
            } catch (const VEXOException& lost) {
                VEXO_LOG(logger, Logger::ERROR, "Could not put back extension object %s: %s", dn.c_str(),
                         lost.what());
            }
            throw;
        }
        return result;
    }
}

ADObject ExtSchema::updateExtendedObject(ADObject object, Binding& binding, int flags)
{
    VEXO_LOG(schemaLogger(), Logger::DEBUG, "Updating extension object for %s", entryValue(object, "_dn").c_str());
    Binding* ext = getExtensionBinding(&binding);
    ADObject result = makeExtendedObject(object, ext);
    if (isEmptyObject(result) || ext == nullptr)
        return result;
    if (result.attributeExists("cn", false) && result["cn"].m_dirty) {
        CacheOps ops = LOOKUP_CURRENT_OPS;
        ADObject current = fetchExtension(object, *ext, ops);
        // The new name is outside text: escaped, it stays one RDN.
        ext->rename(current, "CN=" + escapeRDNValue(entryValue(result, "cn")));
        result["cn"].m_dirty = false;
    }
    ext->update(result, flags);
    return result;
}

void ExtSchema::removeExtendedObject(ADObject object, Binding& binding)
{
    VEXO_LOG(schemaLogger(), Logger::DEBUG, "Removing extension object for %s", entryValue(object, "_dn").c_str());
    try {
        CacheOps ops = LOOKUP_CURRENT_OPS;
        ADObject extension = fetchExtension(object, binding, ops);
        Binding* ext = getExtensionBinding(&binding);
        if (ext != nullptr && !isEmptyObject(extension) &&
            entryValue(extension, "_dn") != entryValue(object, "_dn"))
            ext->remove(extension, false);
    } catch (const LDAPException& failure) {
        if (failure.rc() != LDAP_NO_SUCH_OBJECT && failure.rc() != LDAP_REFERRAL_CODE)
            throw;
    }
}

ADObject ExtSchema::findByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps)
{
    return findByFilter(getUnixIdFilter(id, category, nullptr), category, cacheOps);
}

ADObject ExtSchema::findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps)
{
    return findByFilter(getUnixNameFilter(name, category, nullptr), category, cacheOps);
}

ADObject ExtSchema::findExtByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps)
{
    return findExtByFilter(getUnixNameFilter(name, category, nullptr), category, cacheOps);
}

ADObject ExtSchema::findExtByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps)
{
    return findExtByFilter(getUnixIdFilter(id, category, nullptr), category, cacheOps);
}

ADObject ExtSchema::findByUnixNameOrID(uint32_t id, const std::string& name, const std::string& category,
                                       CacheOps& cacheOps)
{
    const std::string filter =
        "(|" + getUnixIdFilter(id, category, nullptr) + getUnixNameFilter(name, category, nullptr) + ")";
    return findByFilter(filter, category, cacheOps);
}

ADObject ExtSchema::findByUPN(const std::string& upn, const std::string& category, CacheOps& cacheOps)
{
    return findByFilter(getUPNFilter(upn, category, nullptr), category, cacheOps);
}

}  // namespace vexo
