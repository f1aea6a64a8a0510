// The numeric half of an auto-zone identity: uids and gids from the SID
// (the domain's prefix above the RID), from the GUID, or from a counter;
// which domain owns a prefix, and the SID an id stands for.
#include <cstdlib>

#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "objecthelper/helper_agent.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "schema/autoschema.h"
#include "schema/autoschema_internal.h"
#include "wire/dn.h"

namespace vexo {

namespace {

const char* const PREFIX_KEY = "auto.schema.domain.prefix";
constexpr uint32_t RID_MASK = 4194303;
constexpr unsigned RID_BITS = 22;
constexpr uint32_t DERIVED_PREFIX_MASK = 511;
constexpr uint32_t UNSET_PREFIX = 4294967295U;

uint32_t parseUnsigned(const std::string& value)
{
    return static_cast<uint32_t>(std::strtoull(value.c_str(), nullptr, 0));
}

uint32_t derivedPrefix(const SID& domainSid) { return domainSid.getSubAuthority(2) & DERIVED_PREFIX_MASK; }

}  // namespace

AutoSchema::IdScheme AutoSchema::getIdScheme()
{
    if (Props().getBool("auto.schema.apple_scheme", false))
        return IdScheme::Guid;
    return Props().getBool("auto.schema.rids", true) ? IdScheme::Rid : IdScheme::Sequential;
}

uint32_t AutoSchema::genUid(ADObject& user) { return genId(user, m_nextUid); }

uint32_t AutoSchema::genGid(ADObject& group) { return genId(group, m_nextGid); }

uint32_t AutoSchema::genId(ADObject& object, std::atomic<uint32_t>& counter)
{
    switch (getIdScheme()) {
    case IdScheme::Rid:
        return genRidID(object);
    case IdScheme::Guid:
        return genGuidID(object);
    case IdScheme::Sequential:
        break;
    }
    return counter.fetch_add(1);
}

uint32_t AutoSchema::genRidID(ADObject& object)
{
    const SID& sid = object.getSID();
    const uint32_t prefix = getObjectDomainPrefix(object);
    const uint32_t rid = sid.getRid();
    if (rid > RID_MASK) {
        VEXO_LOG(autozone::logger(), Logger::WARN,
                 "User %s (%s) cannot be uniquely mapped. Autoschema can only support %d unique users in a domain",
                 entryValue(object, "_dn").c_str(), sid.toString().c_str(), static_cast<int>(RID_MASK));
    }
    return composeId(prefix, rid);
}

uint32_t AutoSchema::genGuidID(ADObject& object)
{
    const uint8_t* bytes = object.getGuid().data();
    const uint32_t id = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return id & 0x7FFFFFFFU;
}

uint32_t AutoSchema::composeId(uint32_t prefix, uint32_t rid) noexcept
{
    return (prefix << RID_BITS) | (rid & RID_MASK);
}

uint32_t AutoSchema::getObjectDomainPrefix(ADObject& object)
{
    return getDomainPrefix(object.getSID().domainSID(), dnToDomain(object["_dn"]));
}

uint32_t AutoSchema::getDomainPrefix(const SID& domainSid, const std::string& domain)
{
    const std::string configured = Props().getValue(std::string(PREFIX_KEY) + "." + toLower(domain));
    if (!configured.empty() && parseUnsigned(configured) != UNSET_PREFIX)
        return parseUnsigned(configured);
    const uint32_t prefix = derivedPrefix(domainSid);
    // Reports prefixes two domains derive alike, and raises while the
    // agent's domains are not known yet.
    getDomainSid(prefix);
    return prefix;
}

SID AutoSchema::getDomainSid(uint32_t prefix)
{
    const LoggerPtr logger = autozone::logger();
    VEXO_LOG(logger, Logger::DEBUG, "getDomainSid for %d", static_cast<int>(prefix));
    const std::unique_ptr<PropertyMap> configured = Props().getWithPrefix(PREFIX_KEY);
    HelperAgent* agent = helperAgent();
    if (agent != nullptr) {
        ADObjectList domains = agent->getDomainInfoList();
        bool temporary = false;
        if (domains->empty()) {
            ADHealingBinding* primary = agent->agentDCBinding();
            if (primary == nullptr || !agent->agentStarted() || !primary->isHealthy())
                throw TryAgainException(__FILE__, __LINE__, "Domain trust map empty and domain disconnected", 0);
            VEXO_LOG(logger, Logger::DEBUG, "Domain info map not ready.  Adding DC to temporary map");
            ADObject entry{std::string()};
            entry["cn"] = agent->agentDomain();
            const SID joined = agent->agentDomainSid();
            if (!joined.isNull())
                entry.setSID(joined.toString());
            domains->push_back(entry);
            temporary = true;
        }
        const std::size_t keyLength = std::string(PREFIX_KEY).size();
        if (configured) {
            for (const auto& [key, value] : *configured) {
                if (key.size() <= keyLength || parseUnsigned(value) != prefix)
                    continue;
                const std::string name = toUpper(key.substr(keyLength + 1));
                for (ADObject entry : *domains) {
                    if (entryValue(entry, "cn") == name)
                        return entry.getSID();
                }
            }
        }
        ADObject owner = autozone::none();
        for (ADObject entry : *domains) {
            const SID& sid = entry.getSID();
            if (sid.isNull() || derivedPrefix(sid) != prefix)
                continue;
            VEXO_LOG(logger, Logger::DEBUG, "Found matching domain %s (%s)", entryValue(entry, "cn").c_str(),
                     sid.toString().c_str());
            if (owner) {
                VEXO_LOG(logger, Logger::ERROR,
                         "Domain: %s (%s) conflicts with Domain: %s (%s) Use the %s property in "
                         "/etc/tolvenor/tolvenor.conf to avoid this problem",
                         entryValue(owner, "cn").c_str(), owner.getSID().toString().c_str(),
                         entryValue(entry, "cn").c_str(), sid.toString().c_str(), PREFIX_KEY);
            } else {
                owner = entry;
            }
        }
        if (owner)
            return owner.getSID();
        if (temporary)
            throw TryAgainException(__FILE__, __LINE__, "Domain trust map empty.", 0);
    }
    VEXO_LOG(logger, Logger::DEBUG, "No domain mapping for %d", static_cast<int>(prefix));
    return SID();
}

SID AutoSchema::idToSid(uint32_t id)
{
    SID sid = getDomainSid(id >> RID_BITS);
    if (!sid.isNull())
        sid.setRid(id & RID_MASK);
    return sid;
}

bool AutoSchema::ridIdIsOwn(ADObject& object, uint32_t id)
{
    const SID sid = idToSid(id);
    return !sid.isNull() && sid == object.getSID();
}

}  // namespace vexo
