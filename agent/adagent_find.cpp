// The agent's lookup of one directory object: by DN, GUID, SID, attribute
// value or account name. Each lookup picks the binding that answers (a
// controller of the object's domain, the global catalog, the joined
// domain's controllers), falls back from one to the other, re-reads what
// the global catalog holds only in part from the object's own domain, and
// turns referrals and realms Kerberos cannot locate into "not found".
// Channel "base.adagent" (the SID lookup's DIAG lines on its "diag."
// companion).
#include "agent/adagent.h"
#include "agent/adagent_internal.h"

#include "adnames/adnames.h"
#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "cache/binding_helpers.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/objecthelper.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "wire/guid.h"

#include <exception>

namespace {

const vexo::LoggerPtr& findLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

// The LDAP referral result code.
constexpr int LDAP_REFERRAL_RC = 10;
using vexo::agent_detail::kBlockedRc;
using vexo::agent_detail::kMaxMessage;
// The cached copy of a SID is read while the directory cannot be reached;
// a SID whose made-up object was dropped is read again.
constexpr vexo::CacheOps DISCONNECTED_SID_OPS = 0x53;
constexpr vexo::CacheOps REREAD_SID_OPS = 0x2;
const char* const ANY_OBJECT = "(objectclass=*)";

using vexo::agent_detail::noObject;

[[noreturn]] void throwBlocked(std::string reason, const char* file, int line)
{
    if (reason.size() > kMaxMessage)
        reason.resize(kMaxMessage);
    throw BaseException(file, line, reason, kBlockedRc);
}

}  // namespace

bool isLdapReferral(const VEXOException& error)
{
    return dynamic_cast<const LDAPException*>(&error) != nullptr && error.rc() == LDAP_REFERRAL_RC;
}

// --- By DN, GUID and SID ---

vexo::ADObject ADAgent::find(const std::string& dn, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    VEXO_LOG(findLogger(), vexo::Logger::DEBUG, "Find DN: %s (%x)", dn.c_str(), cacheOps);
    if (dn.rfind("<SID=", 0) == 0)
        return find(vexo::SID(dn), attrs, cacheOps);
    if (dn.rfind("<GUID=", 0) == 0 && dn.find(';') == std::string::npos) {
        const vexo::GuidBytes bytes = dn.size() == 32 ? vexo::guidFromString(dn) : vexo::guidFromExtendedDN(dn);
        return find(vexo::Guid(bytes), attrs, cacheOps);
    }
    std::string domain;
    try {
        domain = vexo::dnToDomain(dn);
    } catch (const VEXOException&) {
        VEXO_LOG(findLogger(), vexo::Logger::WARN, "malformed DN %s passed to find", dn.c_str());
        throw;
    }
    try {
        ADCacheBinding* binding = getBinding(domain);
        // An extended DN is fetched by its GUID.
        const std::string key =
            !dn.empty() && dn[0] == '<' && dn.find(';') != std::string::npos ? getGuidFromExtendedDN(dn) : dn;
        return binding->fetch(key, attrs, ANY_OBJECT, cacheOps, false);
    } catch (const KerberosException& error) {
        if (error.rc() == static_cast<int>(KRB5_REALM_UNKNOWN))
            return noObject();
        throw;
    }
}

vexo::ADObject ADAgent::findSpecialDN(const std::string& key, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    if (dcBinding == nullptr)
        return noObject();
    try {
        return dcBinding->fetch(key, attrs, ANY_OBJECT, cacheOps, false);
    } catch (const LDAPException&) {
        // Without a global catalog the controllers' failure is the answer.
        if (gcBinding == nullptr)
            throw;
    }
    vexo::ADObject located = gcBinding->fetch(key, vexo::minimalAttrList(), ANY_OBJECT, cacheOps, false);
    if (vexo::isEmptyObject(located)) {
        VEXO_LOG(findLogger(), vexo::Logger::DEBUG, "Unexpected missing or deleted object %s", key.c_str());
        return located;
    }
    try {
        ADCacheBinding* binding = getBinding(vexo::dnToDomain(vexo::entryValue(located, "_dn")));
        return binding->fetch(key, attrs, ANY_OBJECT, cacheOps, false);
    } catch (const LDAPException& error) {
        if (!isLdapReferral(error))
            throw;
        VEXO_LOG(findLogger(), vexo::Logger::DEBUG, "object %s in GC but not DC", key.c_str());
        return noObject();
    }
}

vexo::ADObject ADAgent::find(const vexo::Guid& guid, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = findLogger();
    const std::string hex = vexo::guidToHex(guid.bytes());
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Find GUID: %s (%x)", hex.c_str(), cacheOps);
    const std::string key = guid.toExtendedDN();
    if (dcCache == nullptr || (cacheOps & 0x1) == 0)
        return findSpecialDN(key, attrs, cacheOps);
    vexo::ADObject cached = dcCache->fetch(guid);
    if (!vexo::NoCacheMode::isSet() && (cacheOps & 0x40) != 0)
        return cached;
    if (vexo::isEmptyObject(cached))
        return findSpecialDN(key, attrs, cacheOps);
    // The domain helper's rule, as the caching binding asks it.
    vexo::BindingHelpers* helpers = vexo::bindingHelpers();
    if (helpers != nullptr && !helpers->adObjectHelper().expired(cached, cacheOps))
        return cached;
    if (cached.attributeExists("_negativeResponse", false)) {
        flushFromItsCache(cached);
        return noObject();
    }
    if (cached.attributeExists("_FakeObject", false)) {
        if (cached.getCategory() == "Group") {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Flushing fake group object ' %s' from cache.",
                     vexo::entryValue(cached, "_dn").c_str());
            flushFromItsCache(cached);
        }
        return noObject();
    }
    try {
        ADCacheBinding* binding = getBinding(getDomainFromDN(vexo::entryValue(cached, "_dn")));
        vexo::ADObject fetched = binding->fetch(key, attrs, ANY_OBJECT, cacheOps, false);
        if (!vexo::isEmptyObject(fetched) && fetched.getGuid() != guid) {
            const std::string got = vexo::guidToHex(fetched.getGuid().bytes());
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Find GUID %s: got %s", hex.c_str(), got.c_str());
            if (!cached.attributeExists("_AltKey", false))
                VEXO_LOG(logger, vexo::Logger::INFO, "Find GUID %s: got %s: not secondary user", hex.c_str(),
                         got.c_str());
            return noObject();
        }
        return fetched;
    } catch (const KerberosException& error) {
        if (error.rc() == static_cast<int>(KRB5_REALM_UNKNOWN)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "caught KRB5_REALM_UNKNOWN: return cached object");
            return cached;
        }
        VEXO_LOG(logger, vexo::Logger::DEBUG, "rethrow kerberos expection %d", error.rc());
        throw;
    } catch (const LDAPException& error) {
        if (isLdapReferral(error)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "object %s not found due to replication delay or deletion",
                     guid.toString().c_str());
            return noObject();
        }
        VEXO_LOG(logger, vexo::Logger::DEBUG, "rethrow ldap expection %d", error.rc());
        throw;
    } catch (...) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "caught unknown exception");
        throw;
    }
}

void ADAgent::flushFromItsCache(vexo::ADObject& object)
{
    vexo::VexoCache* cache = object.getCache() != nullptr ? object.getCache() : dcCache;
    cache->flush(object);
}

vexo::ADObject ADAgent::find(const vexo::SID& sid, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = findLogger();
    const vexo::LoggerPtr diag = vexo::getDiagLogger(logger);
    const std::string text = sid.isNull() ? std::string() : sid.toString();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Find SID: %s (%x)", text.c_str(), cacheOps);
    // SIDs this system makes up itself are never looked up.
    if (text.size() >= 4 && text.compare(2, 2, "99") == 0)
        return noObject();
    vexo::ADObject result;
    try {
        const std::string key = sid.toDN();
        if (!isConnected() && dcBinding != nullptr) {
            vexo::ADObject cached = dcBinding->fetch(key, attrs, ANY_OBJECT, DISCONNECTED_SID_OPS, false);
            if (cached)
                return cached;
        }
        const std::string sidDomain = domainFromSID(sid);
        VEXO_LOG(diag, vexo::Logger::DIAG, "SID: %s maps to domain %s", text.c_str(), sidDomain.c_str());
        // A SID of a domain the list does not hold counts as one-way.
        const bool oneWay = sidDomain.empty() || isOutboundOnlyTrust(sidDomain, true);
        if (!oneWay) {
            try {
                ADCacheBinding* binding = getBinding(sidDomain);
                vexo::ADObject fetched = binding->fetch(key, attrs, ANY_OBJECT, cacheOps, false);
                if (fetched)
                    result = fetched;
                if (result.attributeExists("_FakeObject", true) && binding->isHealthy() && dcBinding != nullptr &&
                    dcBinding->isHealthy()) {
                    removeForeignObject(sid);
                    fetched = binding->fetch(key, attrs, ANY_OBJECT, REREAD_SID_OPS, false);
                    if (fetched)
                        result = fetched;
                }
            } catch (const VEXOException&) {
                // The history search below may still find it.
            }
        }
        if (!vexo::isEmptyObject(result))
            return result;
        VEXO_LOG(diag, vexo::Logger::DIAG, "searching for %s in sidHistory", text.c_str());
        vexo::ADObject byHistory =
            findbyAttr(dcBinding, gcBinding, "*", "sIDHistory", sid.toEscapedString(), false, cacheOps, attrs, false);
        if (!vexo::isEmptyObject(byHistory))
            return byHistory;
        if (oneWay) {
            VEXO_LOG(diag, vexo::Logger::DIAG, "%s is from a one-way trust.  Creating fake object", text.c_str());
            return getForeignObject(sid, attrs, cacheOps);
        }
    } catch (const LDAPException& error) {
        if (isLdapReferral(error))
            return noObject();
        throw;
    }
    return result;
}

// --- By attribute value ---

vexo::ADObject ADAgent::findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                                   const std::string& attr, const std::string& value, bool unixOnly,
                                   const vexo::CacheOps& cacheOps, const char* const* attrs, bool checkBlocked)
{
    const vexo::LoggerPtr& logger = findLogger();
    const std::string where = binding != nullptr ? binding->getDomain() : "<not available>";
    VEXO_LOG(logger, vexo::Logger::TRACE, "ADAgent::findbyAttr: domain=%s. attr=%s val=%s", where.c_str(),
             attr.c_str(), value.c_str());
    vexo::ADObject result = noObject();
    std::string reason;
    // A directory that cannot be reached anywhere asked is no answer about
    // the value: that failure is raised instead of "not found".
    std::exception_ptr outage;
    if (binding != nullptr) {
        try {
            result = binding->fetchByName(category, attr, value, unixOnly, cacheOps, attrs);
        } catch (const VEXOException& error) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "%s=%s not found in domain %s", attr.c_str(), value.c_str(),
                     where.c_str());
            if (isServerUnavailable(&error))
                outage = std::current_exception();
            result = noObject();
        }
    }
    if (vexo::isEmptyObject(result) && gc != nullptr) {
        try {
            vexo::ADObject located = gc->fetchByName(category, attr, value, unixOnly, cacheOps, vexo::minimalAttrList());
            if (!vexo::isEmptyObject(located) && !isObjectBlocked(checkBlocked, value, located, reason)) {
                ADCacheBinding* owner = getBinding(getDomainFromDN(vexo::entryValue(located, "_dn")));
                const char* const* list = attrs != nullptr ? attrs : vexo::attrListForCategory(located.getCategory());
                result = owner->fetch(located.getGuid().toExtendedDN(), list, ANY_OBJECT, cacheOps, false);
            }
            outage = nullptr;
        } catch (const VEXOException& error) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "findbyAttr: %s=%s not found in GC", attr.c_str(), value.c_str());
            if ((binding == nullptr || outage) && isServerUnavailable(&error))
                throw;
            return noObject();
        }
    }
    if (outage && vexo::isEmptyObject(result))
        std::rethrow_exception(outage);
    if (!reason.empty()) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "findByAttr: %s", reason.c_str());
        throwBlocked(reason, __FILE__, __LINE__);
    }
    if (result)
        VEXO_LOG(logger, vexo::Logger::DEBUG, "findByAttr: Found:%s category:%s attr=%s", value.c_str(),
                 category.c_str(), attr.c_str());
    else
        VEXO_LOG(logger, vexo::Logger::DEBUG, "findByAttr: Not Found:%s category:%s attr=%s", value.c_str(),
                 category.c_str(), attr.c_str());
    return result;
}

vexo::ADObject ADAgent::findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                                   const std::string& attr, const std::string& value, const char* const* attrs,
                                   const vexo::CacheOps& cacheOps)
{
    return findbyAttr(binding, gc, category, attr, value, false, cacheOps, attrs, false);
}

ADCacheBinding* ADAgent::agentGCBinding()
{
    return gcBinding != nullptr ? gcBinding : getBinding("$");
}

// --- By name ---

vexo::ADObject ADAgent::findByName(const std::string& category, const std::string& text, bool unixOnly,
                                   const vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = findLogger();
    vexo::ADObject object = find(text, vexo::attrListForCategory(category), cacheOps);
    if (vexo::isEmptyObject(object))
        return noObject();
    if (unixOnly && !object.attributeExists("_UnixName", true)) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "findByName: Not a Unix user: %s", text.c_str());
        return noObject();
    }
    VEXO_LOG(logger, vexo::Logger::DEBUG, "findByName: Found: %s:", text.c_str());
    const std::string got = object.getCategory();
    const bool matches =
        got == category || (category == "user" && (got == "Person" || got == "Computer"));
    if (!matches) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "findByName: Category unmatch: %s Expected:%s Got:%s", text.c_str(),
                 category.c_str(), got.c_str());
        return noObject();
    }
    return object;
}

namespace {

// The lookups of the name forms that search one attribute: the attribute,
// whether the global catalog is asked and whether blocks are checked.
struct AttrSearch {
    const char* attr = nullptr;
    bool useGC = false;
    bool checkBlocked = false;
};

AttrSearch attrSearchOf(int type)
{
    switch (type) {
    case vexo::ADNAME_NTLM:
    case vexo::ADNAME_SAMDOM:
        return {"sAMAccountName", false, false};
    case vexo::ADNAME_UPN:
    case vexo::ADNAME_ALTUPN:
        return {"userPrincipalName", true, false};
    case vexo::ADNAME_MIT:
        return {"altSecurityIdentities", true, false};
    case vexo::ADNAME_SPN:
        return {"servicePrincipalName", true, false};
    case vexo::ADNAME_SHORT_SPN:
        return {"servicePrincipalName", true, true};
    default:
        return {};
    }
}

}  // namespace

vexo::ADObject ADAgent::findObject(vexo::ADNames& names, const std::string& category, bool unixOnly,
                                   vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = findLogger();
    vexo::Properties& props = vexo::Props();
    const bool onlyPreferred = props.getBool("agentrix.lookup.preferred.login.domains.only", false);
    std::string reason = names.errorText;
    VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject %s blocked = %s", names.toString().c_str(),
             reason.empty() ? "no" : "yes");
    vexo::ADObject result = noObject();
    for (const vexo::ADNameFormPtr& form : names.forms) {
        if (!vexo::isEmptyObject(result))
            break;
        reason = form->blockReason;
        if (!reason.empty())
            continue;
        ADCacheBinding* gc = gcBinding;
        if (!form->domain.empty() && isForeignDomain(form->domain) == 1)
            gc = nullptr;
        ADCacheBinding* dc = nullptr;
        if (!form->domain.empty()) {
            try {
                dc = getBinding(form->domain);
            } catch (const VEXOException&) {
                if (gc != nullptr)
                    VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject cannot get DC binding for %s. Searching the GC",
                             form->domain.c_str());
            }
        }
        if (dc == nullptr && gc == nullptr) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "No DC Binding or GC Binding available.");
            continue;
        }
        const AttrSearch search = attrSearchOf(form->type);
        switch (form->type) {
        case vexo::ADNAME_MIT:
            if (!props.getBool("krb5.support.alt.identities", true)) {
                VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject: Alt Kerberos identity support is disabled %s.",
                         names.name.c_str());
                break;
            }
            result = findbyAttr(dc, gc, category, search.attr, "kerberos:" + names.name, unixOnly, cacheOps, nullptr,
                                false);
            break;
        case vexo::ADNAME_NTLM:
        case vexo::ADNAME_SAMDOM:
        case vexo::ADNAME_UPN:
        case vexo::ADNAME_ALTUPN:
        case vexo::ADNAME_SPN:
        case vexo::ADNAME_SHORT_SPN:
            result = findbyAttr(dc, search.useGC ? gc : nullptr, category, search.attr, form->name, unixOnly,
                                cacheOps, nullptr, search.checkBlocked);
            break;
        case vexo::ADNAME_CANONICAL:
            break;
        case vexo::ADNAME_FQDN:
        case vexo::ADNAME_GUID:
        case vexo::ADNAME_SID:
            result = findByName(category, form->name, unixOnly, cacheOps);
            break;
        case vexo::ADNAME_SAM: {
            const auto preferred = props.getValueList("agentrix.preferred.login.domains", "");
            for (const std::string& entry : *preferred) {
                if (!vexo::isEmptyObject(result))
                    break;
                const int mask = isAltUpnSuffix(entry);
                if ((mask & 1) != 0) {
                    VEXO_LOG(logger, vexo::Logger::DEBUG,
                             "findObject: The specified preferred domain %s is an alternate UPN. Binding to the GC "
                             "if available, else binding to the joined domain %s.",
                             entry.c_str(), domain.c_str());
                    if (gc != nullptr) {
                        dc = nullptr;
                    } else {
                        try {
                            dc = getBinding(domain);
                        } catch (const VEXOException&) {
                        }
                    }
                } else if ((mask & 2) != 0) {
                    VEXO_LOG(logger, vexo::Logger::DEBUG,
                             "findObject: The specified preferred domain %s is an Alternate UPN in a foreign forest.",
                             entry.c_str());
                } else {
                    VEXO_LOG(logger, vexo::Logger::DEBUG,
                             "findObject: Getting binding to the DC of the preferred login domain %s, if available.",
                             entry.c_str());
                    try {
                        dc = getBinding(entry);
                    } catch (const VEXOException&) {
                        if (gc != nullptr)
                            VEXO_LOG(logger, vexo::Logger::DEBUG,
                                     "findObject: Cannot get DC binding for the preferred domain %s. Searching the GC",
                                     entry.c_str());
                    }
                }
                if (dc == nullptr && gc == nullptr) {
                    VEXO_LOG(logger, vexo::Logger::DEBUG,
                             "findObject: No DC Binding or GC Binding available for the preferred domain: %s. Trying "
                             "the next one in the list",
                             entry.c_str());
                    continue;
                }
                const std::string upn = form->name + "@" + entry;
                VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject: Looking up preferred domain generated UPN: %s.",
                         upn.c_str());
                result = findbyAttr(dc, gc, category, "userPrincipalName", upn, unixOnly, cacheOps, nullptr, false);
            }
            if (!onlyPreferred && vexo::isEmptyObject(result)) {
                VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject: Looking up the object by samAccountName: %s.",
                         form->name.c_str());
                result = findbyAttr(dc, gc, category, "sAMAccountName", form->name, unixOnly, cacheOps, nullptr, true);
            }
            break;
        }
        default:
            VEXO_LOG(logger, vexo::Logger::WARN, "findObject unhandled name form %d:%s\n", form->type,
                     form->name.c_str());
            break;
        }
    }
    const bool byDisplay = props.getBool("agentrix.user.lookup.display", true);
    const bool byCn = props.getBool("agentrix.user.lookup.cn", true);
    if (vexo::isEmptyObject(result) && !onlyPreferred && (byDisplay || byCn)) {
        // The legacy fall-back: the account part by display name, then cn.
        std::string account;
        std::string accountDomain;
        const bool specified = crackName(names.name, account, accountDomain);
        ADCacheBinding* gc = specified ? nullptr : gcBinding;
        ADCacheBinding* dc = nullptr;
        if (!accountDomain.empty()) {
            try {
                dc = getBinding(accountDomain);
            } catch (const VEXOException&) {
                VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject (legacy) cannot get DC binding for %s. Searching the GC",
                         accountDomain.c_str());
            }
        }
        if (byDisplay)
            result = findbyAttr(dc, gc, category, "displayName", account, unixOnly, cacheOps, nullptr, true);
        if (vexo::isEmptyObject(result) && byCn)
            result = findbyAttr(dc, gc, category, "cn", account, unixOnly, cacheOps, nullptr, true);
    }
    if (!vexo::isEmptyObject(result)) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject: Found:%s Category:%s", names.name.c_str(),
                 category.c_str());
        return result;
    }
    if (!reason.empty()) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject: Blocked:%s Category:%s", names.name.c_str(),
                 category.c_str());
        throwBlocked(reason, __FILE__, __LINE__);
    }
    VEXO_LOG(logger, vexo::Logger::DEBUG, "findObject: NotFound:%s Category:%s", names.name.c_str(), category.c_str());
    return result;
}

vexo::ADObject ADAgent::findObject(const std::string& name, const std::string& category, bool unixOnly,
                                   vexo::CacheOps& cacheOps)
{
    VEXO_LOG(findLogger(), vexo::Logger::TRACE, "ADAgent::findObject: name=%s category=%s unixOnly=%d, cacheOps=0x%x",
             name.c_str(), category.c_str(), unixOnly ? 1 : 0, cacheOps);
    vexo::ADNames names(this, name);
    return findObject(names, category, unixOnly, cacheOps);
}

vexo::ADObject ADAgent::findPrincipal(const std::string& name, bool unixOnly, vexo::CacheOps& cacheOps)
{
    vexo::ADObject result;
    const std::string value = vexo::toLower(vexo::Props().get("agentrix.user.computers", ""));
    const bool computers = value != "false" && value != "no" && value != "0";
    try {
        return findObject(name, computers ? "user" : "Person", unixOnly, cacheOps);
    } catch (const VEXOException& error) {
        VEXO_LOG(findLogger(), vexo::Logger::DEBUG, "Find Security Principal user/computer (%s) failed: %s",
                 name.c_str(), error.what());
        // A block, a directory that cannot be reached or a Kerberos failure
        // is no answer about the name: only other failures read as "none".
        const bool blocked = dynamic_cast<const BaseException*>(&error) != nullptr && error.rc() == kBlockedRc;
        if (blocked || isServerUnavailable(&error) || dynamic_cast<const KerberosException*>(&error) != nullptr)
            throw;
    }
    return result;
}
