// Splitting of UPN and NTLM-style names, the UPN suffix and NTLM domain
// block lists, the NTLM authentication list and the domain-information
// dump. The lists are read at every call, so a changed configuration takes
// effect at once.
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/domain_info.h"

#include "adnames/adnames.h"
#include "adnames/ntlm_separators.h"
#include "adobject/entry_value.h"
#include "krb5/krb5spn.h"
#include "wire/dn.h"
#include "runtime/ulkexcept.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/log.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace {

using vexo::agent_detail::kBlockedRc;
using vexo::agent_detail::kMaxMessage;

const vexo::LoggerPtr& namesLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

[[noreturn]] void throwBlockedFormatted(const char* format, const std::string& item, const char* file, int line)
{
    std::string text = vexo::stringPrintf(format, item.c_str());
    if (text.size() > kMaxMessage)
        text.resize(kMaxMessage);
    throw BaseException(file, line, text, kBlockedRc);
}

// The list of key (empty when absent) holds value, case ignored.
bool listHolds(const char* key, const std::string& lowerValue, bool& listEmpty)
{
    const auto list = vexo::Props().getValueList(key, "");
    listEmpty = list->empty();
    for (const std::string& entry : *list) {
        if (vexo::toLower(entry) == lowerValue)
            return true;
    }
    return false;
}

// Black list first (a name on both lists is blocked), then the white list
// when it is not empty.
bool blockedByLists(const char* blackKey, const char* whiteKey, const std::string& lower)
{
    bool empty = true;
    if (listHolds(blackKey, lower, empty)) {
        VEXO_LOG(namesLogger(), vexo::Logger::DEBUG, "Upn blocked: %s (in black list)", lower.c_str());
        return true;
    }
    if (listHolds(whiteKey, lower, empty) || empty)
        return false;
    VEXO_LOG(namesLogger(), vexo::Logger::DEBUG, "Upn blocked: %s (not in white list)", lower.c_str());
    return true;
}

}  // namespace

bool ADAgent::isUpnBlocked(const std::string& suffix)
{
    return blockedByLists("agentrix.excluded.upn.suffixes", "agentrix.included.upn.suffixes", vexo::toLower(suffix));
}

bool ADAgent::splitUpn(const std::string& name, std::string& account, std::string& suffix, bool checkBlocked)
{
    std::size_t searchFrom = name.size();
    for (;;) {
        const std::size_t at = name.rfind('@', searchFrom);
        if (at == std::string::npos || at == 0) {
            account = name;
            return false;
        }
        const std::string candidate = name.substr(at + 1);
        if (checkBlocked && isUpnBlocked(candidate))
            throwBlockedFormatted("Upn suffix is blocked: %s", candidate, __FILE__, __LINE__);
        if (isAltUpnSuffix(candidate) != 0 || isKnownDomain(candidate, checkBlocked)) {
            suffix = candidate;
            account = name.substr(0, at);
            return true;
        }
        searchFrom = at - 1;
    }
}

bool ADAgent::isNtlmBlocked(const std::string& ntlmDomain)
{
    const std::string lower = vexo::toLower(ntlmDomain);
    if (vexo::toLower(ntlmDomainMap->getNtlmDomain(domain)) == lower)
        return false;
    return blockedByLists("agentrix.excluded.ntlm.domains", "agentrix.included.ntlm.domains", lower);
}

void ADAgent::parseDomain(std::string& name, std::string* adDomain, bool checkBlocked)
{
    VEXO_LOG(namesLogger(), vexo::Logger::TRACE, "I:parseDomain domain1=%s domain2=%p", name.c_str(),
             static_cast<void*>(adDomain));
    std::string ad;
    std::string ntlm;
    if (!name.empty()) {
        if (checkBlocked && (isNtlmBlocked(name) || vexo::NetworkState::isDomainBlocked(name)))
            throwBlockedFormatted("Domain is blocked: %s", name, __FILE__, __LINE__);
        ad = ntlmDomainMap->getADDomain(name);
        if (!ad.empty()) {
            ntlm = name;
        } else {
            ntlm = ntlmDomainMap->getNtlmDomain(name);
            if (!ntlm.empty())
                ad = name;
            else
                VEXO_LOG(namesLogger(), vexo::Logger::DEBUG, "parseDomain: unknown domain name: %s", name.c_str());
        }
    } else {
        ad = domain;
        ntlm = ntlmDomainMap->getNtlmDomain(domain);
    }
    if (!ntlm.empty())
        name = ntlm;
    if (adDomain != nullptr)
        *adDomain = ad;
    VEXO_LOG(namesLogger(), vexo::Logger::TRACE, "O:parseDomain ntlmDomain=%s adDomain=%s", ntlm.c_str(), ad.c_str());
}

bool ADAgent::splitNtlmName(const std::string& name, std::string& account, std::string& ntlmDomain,
                            std::string& adDomain, bool checkBlocked)
{
    const std::string separators = vexo::getNtlmSeparators();
    std::size_t searchFrom = 0;
    for (;;) {
        const std::size_t at = name.find_first_of(separators, searchFrom);
        if (at == std::string::npos || at == 0) {
            account = name;
            return false;
        }
        ntlmDomain = name.substr(0, at);
        parseDomain(ntlmDomain, &adDomain, checkBlocked);
        if (!ntlmDomain.empty() && !adDomain.empty()) {
            account = name.substr(at + 1);
            return true;
        }
        searchFrom = at + 1;
    }
}

bool ADAgent::crackName(const std::string& name, std::string& account, std::string& domainName)
{
    account = name;
    try {
        parseName(account, domainName);
    } catch (const VEXOException&) {
        // A service principal name, which the name forms do not take.
        const vexo::CanonicalSpn spn(name);
        if (!spn.valid)
            throw;
        domainName = spn.realm.empty() ? spn.domain : spn.realm;
        account = spn.shortPrincName;
    }
    bool specified = false;
    if (domainName.empty())
        domainName = domain;
    else
        specified = isAltUpnSuffix(domainName) == 0;
    VEXO_LOG(namesLogger(), vexo::Logger::TRACE, "ADAgent::crackName: name=%s cn=%s domain=%s specified=%s",
             name.c_str(), account.c_str(), domainName.c_str(), specified ? "yes" : "no");
    return specified;
}

bool ADAgent::isObjectBlocked(bool check, const std::string& name, vexo::ADObject& object, std::string& reason)
{
    if (!check)
        return false;
    const std::string dn = vexo::entryValue(object, "_dn");
    const std::string objectDomain = vexo::dnToDomain(dn);
    if (!vexo::NetworkState::isDomainBlocked(objectDomain))
        return false;
    reason = name + " from domain " + objectDomain + " is blocked by tolvenor.conf dn=" + dn;
    return true;
}

std::string ADAgent::resolveNtlmUserName(const std::string& user, const std::string& domainName)
{
    const vexo::ADNames names(this, user);
    std::string error;
    if (names.getErrorText(error))
        throwBlockedFormatted("%s", error, __FILE__, __LINE__);
    if (names.forms.size() == 1 && names.forms.front()->type == vexo::ADNAME_SAM) {
        std::string ntlmDomain = domainName;
        parseDomain(ntlmDomain, nullptr, false);
        return ntlmDomain + vexo::getNtlmSeparator() + user;
    }
    return user;
}

bool ADAgent::inNtlmAuthList(const std::string& name)
{
    const std::string upper = vexo::toUpper(name);
    const auto domains = vexo::Props().getValueList("pam.ntlm.auth.domains", "");
    for (const std::string& listed : *domains) {
        if (vexo::toUpper(listed) == upper) {
            VEXO_LOG(namesLogger(), vexo::Logger::DEBUG, "Found domain in Ntlm Auth List: %s", name.c_str());
            return true;
        }
    }
    return false;
}

std::string ADAgent::dumpDomainInfo(const std::string& prefix)
{
    vexo::Lock lock(domainInfoMutex);
    const vexo::ADObjectList list = domainInfo;
    return DomainListToString(prefix, list) + "\n";
}
