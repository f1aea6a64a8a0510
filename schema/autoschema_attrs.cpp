// The attributes an auto zone writes: every object is its own extension,
// so extending it derives its Unix attributes from its own directory
// attributes (reusing the numbers of its cached copy), and an object found
// without them is prepared again.
#include "adobject/entry_value.h"
#include "krb5/aduser.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/helper_agent.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/autoschema.h"
#include "schema/autoschema_internal.h"

namespace vexo {

namespace {

// Taken from a cached copy instead of derived again, in this order.
const char* const COPIED_ATTRS[] = {"_Uid", "_Gid", "_PwSync"};

bool isUserGroupOrComputer(const std::string& category)
{
    return category == "Computer" || category == "Person" || category == "Group";
}

}  // namespace

ADObject AutoSchema::fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps)
{
    const LoggerPtr logger = autozone::logger();
    const bool allow = autozone::allowFlag();
    VEXO_LOG(logger, Logger::DEBUG, "fetchExtension - name:%s obj:%p bind:%p cacheOps:%x autoSchemaAllow:%d",
             entryValue(object, "_dn").c_str(), static_cast<void*>(object.get()), static_cast<void*>(&binding),
             static_cast<unsigned>(cacheOps), allow ? 1 : 0);
    if (!allow && !isObjectAllowed(object, cacheOps))
        return autozone::none();
    return object;
}

ADObject AutoSchema::makeExtendedObject(ADObject& target, Binding*)
{
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "makeExtendedObject");
    loadAttributes(target, target);
    return target;
}

ADObject AutoSchema::updateExtendedObject(ADObject object, Binding&, int)
{
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "updateExtendedObject");
    loadAttributes(object, object);
    return object;
}

void AutoSchema::loadAttributes(ADObject& extension, ADObject& target)
{
    const LoggerPtr logger = autozone::logger();
    const std::string dn = entryValue(target, "_dn");
    VEXO_LOG(logger, Logger::DEBUG, "loadAttributes - ext:%p target:%p name:%s",
             static_cast<void*>(extension.get()), static_cast<void*>(target.get()), dn.c_str());
    const std::string category = target.getCategory();
    if (!isUserGroupOrComputer(category)) {
        VEXO_LOG(logger, Logger::DEBUG,
                 "loadAttributes - name:%s category:%s, this object category is not user/group/computer, nothing to "
                 "extend.",
                 dn.c_str(), category.c_str());
        return;
    }
    loadTargetAttributes(target);
    if (!target.attributeExists("sAMAccountName", true)) {
        throw BaseException(__FILE__, __LINE__, stringPrintf("%s has no samAccountName", dn.substr(0, 511).c_str()),
                            1004);
    }
    if (extension.attributeExists("_ObjectExtended", false) && autozone::hasRequiredAttrs(target))
        return;
    ADObject copy = autozone::cachedObject(target.getGuid());
    if (!isEmptyObject(copy) && copy.attributeExists("_ObjectExtended", false) &&
        copy.attributeExists("_Uid", true) && copy.attributeExists("_Gid", true))
        copyExtAttrs(copy, target);
    else
        initExtAttributes(target);
}

void AutoSchema::initExtAttributes(ADObject& object)
{
    const LoggerPtr logger = autozone::logger();
    const std::string dn = entryValue(object, "_dn");
    const std::string category = object.getCategory();
    VEXO_LOG(logger, Logger::DEBUG, "initExtAttributes - obj:%p name:%s category:%s",
             static_cast<void*>(object.get()), dn.c_str(), category.c_str());
    if (category == "Computer") {
        initExtComputerAttrs(object);
    } else if (category == "Person") {
        initExtUserAttrs(object);
    } else if (category == "Group") {
        initExtGroupAttrs(object);
    } else {
        VEXO_LOG(logger, Logger::DEBUG,
                 "initExtAttributes - name:%s category:%s, this object category is not user/group/computer, nothing "
                 "to extend.",
                 dn.c_str(), category.c_str());
    }
}

void AutoSchema::initExtUserAttrs(ADObject& user)
{
    if (user.attributeExists("userAccountControl", true) && accountDisabled(user))
        return;
    const uint32_t uid = genUid(user);
    // An id that leads back to another account (a wrapped RID, a prefix
    // another domain owns) is no identity of this one.
    if (getIdScheme() == IdScheme::Rid && !ridIdIsOwn(user, uid))
        return;
    user["_Uid"] = static_cast<unsigned>(uid);
    setPrimaryGid(user);
    user["_ShellEnabled"] = true;
    user["_PwSync"] = "unixUserPassword";
    updateExtUserAttrs(user);
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "initExtUserAttrs - obj:%p uid=%u name=%s",
             static_cast<void*>(user.get()), uid, entryValue(user, "_UnixName").c_str());
}

void AutoSchema::initExtGroupAttrs(ADObject& group)
{
    if (group.getSID().isWellKnown())
        return;
    const std::string name = genUnixName(group);
    const uint32_t gid = genGid(group);
    if (getIdScheme() == IdScheme::Rid && !ridIdIsOwn(group, gid))
        return;
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "initExtGroupAttrs - obj:%p gid=%d name=%s",
             static_cast<void*>(group.get()), static_cast<int>(gid), name.c_str());
    group["_Gid"] = static_cast<int>(gid);
    group["_UnixName"] = name;
}

void AutoSchema::initExtComputerAttrs(ADObject& computer)
{
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "initExtComputerAttrs - obj:%p", static_cast<void*>(computer.get()));
}

void AutoSchema::copyExtAttrs(ADObject& copy, ADObject& object)
{
    const std::string category = object.getCategory();
    if (category != "Person" && category != "Group")
        return;
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "copyExtAttributes - ext:%p target:%p name:%s",
             static_cast<void*>(copy.get()), static_cast<void*>(object.get()), entryValue(object, "_dn").c_str());
    for (const char* name : COPIED_ATTRS) {
        if (!object.attributeExists(name, true) && copy.attributeExists(name, true))
            object[name] = copy[name].m_values;
    }
    if (category == "Person") {
        object["_ShellEnabled"] = true;
        updateExtUserAttrs(object);
    } else {
        object["_UnixName"] = genUnixName(object);
    }
}

void AutoSchema::ensureRequiredAttributes(ADObject& object, const CacheOps& cacheOps)
{
    if (isEmptyObject(object) || object.attributeExists("_negativeResponse", false))
        return;
    const std::string category = object.getCategory();
    if (category != "Person" && category != "Group")
        return;
    // Without an agent (or the helpers) there is nothing to prepare
    // against: nothing to do.
    AutoZoneHelpers* helper = autozone::helpers();
    if (helperAgent() == nullptr || helper == nullptr)
        return;
    if (helper->hasRequiredAttrs(object))
        return;
    VEXO_LOG(autozone::logger(), Logger::DEBUG,
             "Object(%s) does not have required attributes extended, extend the object now.",
             entryValue(object, "_dn").c_str());
    ADObject previous = object.getCache() != nullptr ? autozone::none() : autozone::cachedObject(object.getGuid());
    helper->prepare(object, previous, cacheOps);
    if ((cacheOps & CACHE_OPS_WRITE) != 0) {
        helper->clearIndexes(object);
        object.setIndexed(false);
        autozone::storeObject(object);
    }
}

}  // namespace vexo
