// Users of domains that trust the joined domain only one way: the agent
// cannot read them there, so it makes up their objects ("_FakeObject") in
// its own cache, under a GUID named after the SID, and lets the zone data
// give them their Unix profile. Channel "base.adagent.user".
#include <algorithm>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/user_kerberos_name.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace {

// Cache-operation bits read here.
constexpr vexo::CacheOps STORE_FOREIGN_USER = 0x2;
constexpr vexo::CacheOps SKIP_PREPARATION = 0x200;

const char FOREIGN_CONTAINER[] = "CN=Foreign User,CN=One Way Trust";

const vexo::LoggerPtr& userLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent.user");
    return logger;
}

using vexo::agent_detail::noObject;

// The SID appears in the object's "sIDHistory".
bool inSidHistory(vexo::ADObject& object, const vexo::SID& sid)
{
    if (!object.attributeExists("sIDHistory", true))
        return false;
    const auto& values = object["sIDHistory"].m_values;
    return std::any_of(values.begin(), values.end(), [&](const std::string& value) {
        const vexo::SID held(value);
        return !held.isNull() && held == sid;
    });
}

// The cached object is there and the helpers do not find it expired.
bool usable(vexo::ADObject& object, vexo::CacheOps cacheOps)
{
    return object && !vexo::isEmptyObject(object) && !vexo::ADObjectHelper::instance().expired(object, cacheOps);
}

}  // namespace

vexo::Guid ADAgent::foreignObjectGuid(const vexo::SID& sid) const
{
    boost::uuids::uuid space{};
    std::copy(foreignObjectNamespace.data(), foreignObjectNamespace.data() + space.size(), space.begin());
    const boost::uuids::uuid named = boost::uuids::name_generator_sha1(space)(sid.toString());
    vexo::GuidBytes bytes{};
    std::copy(named.begin(), named.end(), bytes.b);
    return vexo::Guid(bytes);
}

vexo::ADObject ADAgent::getForeignObject(const vexo::SID& sid, const char* const*, const vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = userLogger();
    const std::string text = sid.toString();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Domain doesn't trust us. Fetching a foreign object %s", text.c_str());
    try {
        const vexo::Guid guid = vexo::ADObjectHelper::instance().indexOfSid(sid);
        vexo::ADObject cached = !guid.isNull() && dcCache != nullptr ? dcCache->fetch(guid) : noObject();
        if (cached && !vexo::isEmptyObject(cached)) {
            if (!cached.attributeExists("_FakeObject", true)) {
                if (inSidHistory(cached, sid)) {
                    VEXO_LOG(logger, vexo::Logger::DEBUG,
                             "Sid %s found in sidHistory of a real object. Returning the real object", text.c_str());
                    return cached;
                }
                VEXO_LOG(logger, vexo::Logger::WARN, "Expected foreign object but found real object: %s. Removing it.",
                         vexo::entryValue(cached, "_dn").c_str());
                dcCache->flush(cached);
            } else if (!vexo::ADObjectHelper::instance().expired(cached, cacheOps)) {
                return cached;
            }
        }
    } catch (const VEXOException&) {
        // The cached copy cannot be had: the object is made again.
    }
    return makeForeignObject(sid, cacheOps);
}

vexo::ADObject ADAgent::makeForeignObject(const vexo::SID& sid, const vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = userLogger();
    const vexo::Guid guid = foreignObjectGuid(sid);
    vexo::ADObject cached = noObject();
    try {
        if (dcCache != nullptr)
            cached = dcCache->fetch(guid);
        if (usable(cached, cacheOps))
            return cached;
    } catch (const VEXOException&) {
        cached = noObject();
    }
    if (dcBinding == nullptr || !dcBinding->isHealthy())
        return noObject();
    const std::string text = sid.toString();
    if (!vexo::Props().getBool("agentrix.ldap.trust.enabled", true)) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Trust search disabled. No foreign object will be built for %s",
                 text.c_str());
        return noObject();
    }

    const std::string hex = guid.toHex();
    const std::string dn = "<GUID=" + hex + ">;" + sid.toDN() + ";CN=" + hex + "," + FOREIGN_CONTAINER + "," +
                           vexo::domainToDN(domain);
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Creating foreign user object dn %s", dn.c_str());
    vexo::ADObject object(dn);
    object["_objectCategory"] = "Person";
    object["_vexoldapFilter"] = text;
    object["_server"] = "foreignServer:";
    object["_FakeObject"] = "TRUE";
    object["_AttrHash"] = static_cast<unsigned int>(vexo::attrListId(vexo::attrListForCategory("Person")));
    if ((cacheOps & SKIP_PREPARATION) == 0) {
        vexo::ADObject previous = cached ? cached : noObject();
        vexo::ADObjectHelper::instance().prepare(object, previous, cacheOps);
    }
    if (!object.attributeExists("sAMAccountName", true)) {
        const std::string objectDn = vexo::entryValue(object, "_dn");
        if (!object.attributeExists("_UnixName", true))
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Foreign user %s not found in zone.", objectDn.c_str());
        else
            VEXO_LOG(logger, vexo::Logger::WARN,
                     "Disgarding foreign zone user %s (%s). Missing upn keyword in extension object.",
                     objectDn.c_str(), vexo::entryValue(object, "_UnixName").c_str());
        return noObject();
    }
    if (dcCache != nullptr)
        dcCache->store(object);
    return object;
}

void ADAgent::removeForeignObject(const vexo::SID& sid)
{
    const vexo::Guid guid = foreignObjectGuid(sid);
    if (guid.isNull() || dcCache == nullptr)
        return;
    try {
        vexo::ADObject cached = dcCache->fetch(guid);
        if (cached && !vexo::isEmptyObject(cached) && cached.attributeExists("_FakeObject", true)) {
            VEXO_LOG(userLogger(), vexo::Logger::DEBUG, "Foreign user object removed: %s",
                     vexo::entryValue(cached, "_dn").c_str());
            dcCache->flush(cached);
        }
    } catch (const VEXOException& error) {
        VEXO_LOG(userLogger(), vexo::Logger::WARN, "Possible cache corruption: %s", error.what());
    }
}

vexo::ADObject ADAgent::getForeignUser(const std::string& name, const std::string& userDomain,
                                       vexo::CacheOps& cacheOps)
{
    VEXO_LOG(userLogger(), vexo::Logger::DEBUG, "Create a oneway trust user");
    if (dcBinding == nullptr)
        throw BaseException(__FILE__, __LINE__, "No DC Binding available", 0);
    vexo::Guid guid;
    const std::string dn = std::string(FOREIGN_CONTAINER) + "," + vexo::domainToDN(userDomain);
    vexo::ADObject user = dcBinding->negativeObject(dn, guid, "Person");
    user.removeAttribute("_negativeResponse");
    user["userPrincipalName"] = name + "@" + vexo::toLower(userDomain);
    user["_objectCategory"] = "Person";
    user["sAMAccountName"] = name;
    user["_userPrincipalName"] = vexo::getKerberosName("", user);
    user["_FakeObject"] = "TRUE";
    if ((cacheOps & STORE_FOREIGN_USER) != 0 && dcCache != nullptr)
        dcCache->store(user);
    return user;
}
