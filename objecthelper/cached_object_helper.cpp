#include "objecthelper/cached_object_helper.h"

#include <cstdio>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

constexpr const char* FSP_CATEGORY = "Foreign-Security-Principal";
const char* const OWN_ENTRY_DN_TEXTS[] = {"CN=VORANTIS NEGATIVE RESPONSE", "CN=VORANTIS MARKER",
                                          "CN=VORANTIS LOCAL ACCOUNT"};

LoggerPtr cachedLogger() { return getLogger("base.objecthelper.cached"); }

std::string sidKey(const SID& sid) { return toLower(sid.toDN()); }

bool hasAltKey(ADObject& object) { return object.attributeExists("_AltKey", true); }

std::vector<std::string> sidHistory(ADObject& object)
{
    if (!object.attributeExists("sIDHistory", true))
        return {};
    std::vector<std::string> keys;
    for (const std::string& value : object["sIDHistory"].m_values)
        keys.push_back(sidKey(SID(value)));
    return keys;
}

}  // namespace

CachedObjectHelper::CachedObjectHelper(const std::string& indexName) : m_dnIndex(indexName) {}

bool CachedObjectHelper::isIndexableDN(const std::string& dn)
{
    for (const char* text : OWN_ENTRY_DN_TEXTS) {
        if (dn.find(text) != std::string::npos)
            return false;
    }
    return true;
}

void CachedObjectHelper::index(ADObject& object)
{
    checkNullObject(object);
    if (hasAltKey(object))
        return;
    const Guid guid = object.getGuid();
    const std::string dn = object["_dn"];
    if (isIndexableDN(dn))
        m_dnIndex.put(toLower(dn), guid);
    const SID& sid = object.getSID();
    if (!sid.isNull() && object.getCategory() != FSP_CATEGORY)
        m_dnIndex.put(sidKey(sid), guid);
    for (const std::string& key : sidHistory(object))
        m_dnIndex.put(key, guid);
}

void CachedObjectHelper::clearIndexes(ADObject& object)
{
    if (hasAltKey(object))
        return;
    const std::string dn = object["_dn"];
    if (isIndexableDN(dn))
        m_dnIndex.erase(toLower(dn));
    const SID& sid = object.getSID();
    if (!sid.isNull())
        m_dnIndex.erase(sidKey(sid));
    for (const std::string& key : sidHistory(object))
        m_dnIndex.erase(key);
}

void CachedObjectHelper::clearIndexes(ADObject& fresh, ADObject& old)
{
    if (hasAltKey(old))
        return;
    const std::string oldDN = old["_dn"];
    const std::string freshDN = fresh["_dn"];
    if (toLower(oldDN) != toLower(freshDN) && isIndexableDN(oldDN)) {
        VEXO_LOG(cachedLogger(), Logger::TRACE, "Clearing DN '%s' index", oldDN.c_str());
        m_dnIndex.erase(toLower(oldDN));
    }
    const SID& oldSid = old.getSID();
    if (oldSid.isNull() || oldSid == fresh.getSID())
        return;
    VEXO_LOG(cachedLogger(), Logger::TRACE, "Clear SID '%s' index", oldSid.toString().c_str());
    m_dnIndex.erase(sidKey(oldSid));
    if (old.attributeExists("sIDHistory", true)) {
        VEXO_LOG(cachedLogger(), Logger::TRACE, "Clear SID index from the sidHistory");
        for (const std::string& key : sidHistory(old))
            m_dnIndex.erase(key);
    }
}

void CachedObjectHelper::clearAllIndexes() { m_dnIndex.clear(); }

void CachedObjectHelper::printIndexSizes()
{
    std::printf("dnIndex:%d\n", static_cast<int>(m_dnIndex.size()));
    std::fflush(stdout);
}

bool CachedObjectHelper::checkIndexed(ADObject& object)
{
    checkNullObject(object);
    if (!object.isIndexed())
        return false;
    const SID& sid = object.getSID();
    const Guid found = indexOf(sid.isNull() ? std::string(object["_dn"]) : sid.toDN());
    return !found.isNull() && found == object.getGuid();
}

Guid CachedObjectHelper::indexOf(const std::string& dn)
{
    if (dn.rfind("<GUID=", 0) == 0) {
        try {
            return Guid(guidFromExtendedDN(dn));
        } catch (const VEXOException&) {
            // Not a GUID after all: look the text up.
        }
    }
    if (!isIndexableDN(dn))
        return Guid();
    try {
        return m_dnIndex.get(toLower(dn));
    } catch (const std::exception&) {
        VEXO_LOG(cachedLogger(), Logger::DEBUG, "Bad DN %s passed to indexOf()", dn.c_str());
        return Guid();
    }
}

Guid CachedObjectHelper::indexOfSid(const SID& sid) { return m_dnIndex.get(sidKey(sid)); }

}  // namespace vexo
