// The agent's lookup of an object by SID, the domain a SID belongs to, and
// the trust and NTLM-list questions the membership code asks. Only the
// joined domain's SIDs are mapped until the trusts' SIDs are discovered.
// Channel "base.adagent".
#include "agent/adagent.h"

#include <cstdlib>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace {

const vexo::LoggerPtr& sidLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

constexpr int LDAP_REFERRAL_RC = 10;
// The cached copy is read while the directory cannot be reached.
constexpr vexo::CacheOps DISCONNECTED_SID_OPS = 0x53;

vexo::ADObject noObject() { return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr)); }

}  // namespace

// The property is read on each call and both sides are upper-cased, so "Example.com" in the list
// matches "EXAMPLE.COM". The match is on the whole name: a listed parent domain does not cover its
// children.
bool ADAgent::inNtlmAuthList(const std::string& name)
{
    const std::string upper = vexo::toUpper(name);
    const auto domains = vexo::Props().getValueList("pam.ntlm.auth.domains", "");
    for (const std::string& listed : *domains) {
        if (vexo::toUpper(listed) == upper) {
            VEXO_LOG(sidLogger(), vexo::Logger::DEBUG, "Found domain in Ntlm Auth List: %s", name.c_str());
            return true;
        }
    }
    return false;
}

// A matching entry in domainInfo decides the answer, even one without a trustDirection, which
// gives false. The default is returned only when the user's domain cannot be told or has no entry.
bool ADAgent::isOutBoundTrust(vexo::ADObject& user, bool def)
{
    std::string userDomain;
    if (user.attributeExists("_Foreign", true) && user["_Foreign"].toBool()) {
        const std::string parent = vexo::entryValue(user, "_ParentLink");
        if (parent.empty()) {
            VEXO_LOG(sidLogger(), vexo::Logger::DEBUG, "user %s is foreign with no parentLink",
                     vexo::entryValue(user, "_dn").c_str());
            return def;
        }
        // domainFromSID locks domainInfoMutex itself, so this call has to stay ahead of the lock
        // taken below.
        userDomain = domainFromSID(vexo::SID(parent));
        if (userDomain.empty())
            return def;
    } else {
        userDomain = vexo::dnToDomain(vexo::entryValue(user, "_dn"));
    }
    const std::string upper = vexo::toUpper(userDomain);
    vexo::Lock lock(domainInfoMutex);
    for (const vexo::ADObject& entry : *domainInfo) {
        // The name is compared exactly with the upper-cased domain, so an entry is found only if
        // its cn is stored in upper case.
        if (vexo::entryValue(entry, "cn") != upper)
            continue;
        const std::string direction = vexo::entryValue(entry, "trustDirection");
        // Direction "2" is outbound only and gives true; "1" (inbound) and "3" (two-way) give
        // false.
        return !direction.empty() && std::strtol(direction.c_str(), nullptr, 10) == 2;
    }
    return def;
}

// Accepts the SID of a domain as well as that of an account in it. For S-1-5-21-1-2-3-1104 the
// domain part S-1-5-21-1-2-3 is compared, and for the domain's own SID the direct comparison
// matches. A null or unknown SID gives an empty string.
std::string ADAgent::domainFromSID(const vexo::SID& sid)
{
    if (sid.isNull())
        return std::string();
    const vexo::SID domainPart = sid.domainSID();
    vexo::Lock lock(domainInfoMutex);
    for (vexo::ADObject entry : *domainInfo) {
        if (!entry || vexo::entryValue(entry, "cn") != domain)
            continue;
        const vexo::SID& own = entry.getSID();
        if (!own.isNull() && (own == sid || own == domainPart))
            return domain;
    }
    return std::string();
}

bool ADAgent::isForeignSID(const vexo::SID&) { return false; }

// Tries the cached copy when disconnected, then the binding of the SID's domain, then sIDHistory
// in the joined domain. A miss comes back as a null handle or as an empty object, so callers have
// to test for both.
vexo::ADObject ADAgent::find(const vexo::SID& sid, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = sidLogger();
    const std::string text = sid.isNull() ? std::string() : sid.toString();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Find SID: %s (%x)", text.c_str(), cacheOps);
    // Looks at the third and fourth characters: "S-99-1" is refused, while "S-1-5-21" has "1-"
    // there and goes on. The length test keeps compare within the string.
    if (text.size() >= 4 && text.compare(2, 2, "99") == 0)
        return noObject();
    vexo::ADObject result;
    try {
        if (!isConnected() && dcBinding != nullptr) {
            // Only a hit ends the lookup here; a miss goes on to the normal path.
            vexo::ADObject cached =
                dcBinding->fetch(sid.toDN(), attrs, "(objectclass=*)", DISCONNECTED_SID_OPS, false);
            if (cached)
                return cached;
        }
        const std::string sidDomain = domainFromSID(sid);
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "SID: %s maps to domain %s", text.c_str(),
                 sidDomain.c_str());
        if (!sidDomain.empty() && !isOutboundOnlyTrust(sidDomain, true)) {
            try {
                // A VEXOException from this fetch is swallowed so that the sIDHistory search below
                // still gets its turn.
                vexo::ADObject fetched =
                    getBinding(sidDomain)->fetch(sid.toDN(), attrs, "(objectclass=*)", cacheOps, false);
                if (fetched)
                    result = fetched;
            } catch (const VEXOException&) {
            }
        }
        if (!vexo::isEmptyObject(result))
            return result;
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "searching for %s in sidHistory", text.c_str());
        if (dcBinding != nullptr) {
            const std::string escaped = sid.toEscapedString();
            try {
                vexo::ADObject byHistory = dcBinding->fetchByName("*", "sIDHistory", escaped, false, cacheOps, attrs);
                if (!vexo::isEmptyObject(byHistory))
                    return byHistory;
            } catch (const VEXOException&) {
                VEXO_LOG(logger, vexo::Logger::DEBUG, "%s=%s not found in domain %s", "sIDHistory",
                         escaped.c_str(), domain.c_str());
            }
        }
    } catch (const LDAPException& error) {
        // LDAP result 10 is a referral: the server points elsewhere instead of answering. That
        // counts as not found, while other LDAP errors reach the caller.
        if (error.rc() == LDAP_REFERRAL_RC)
            return noObject();
        throw;
    }
    return result;
}
