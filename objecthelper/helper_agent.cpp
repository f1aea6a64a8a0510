#include "objecthelper/helper_agent.h"

#include <krb5/krb5.h>

#include <atomic>

#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

std::atomic<HelperAgent*> installedAgent{nullptr};

}  // namespace

HelperAgent* helperAgent() { return installedAgent.load(std::memory_order_acquire); }

void setHelperAgent(HelperAgent* agent) { installedAgent.store(agent, std::memory_order_release); }

ADCacheBinding* HelperAgent::agentCacheBinding() { return nullptr; }

bool HelperAgent::agentShuttingDown() { return false; }

bool HelperAgent::isNtlmBlocked(const std::string&) { return false; }

bool HelperAgent::isForeignSID(const SID&) { return false; }

ADObject HelperAgent::findObject(const std::string&, const std::string&, bool, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject HelperAgent::findPrincipal(const std::string&, bool, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

void HelperAgent::parseName(std::string&, std::string&) {}

bool HelperAgent::isOutboundOnlyTrust(const std::string&, bool) { return false; }

int HelperAgent::findAltUpnForest(const std::string&, std::vector<std::string>&, bool) { return 0; }

ADObject HelperAgent::getForeignUser(const std::string&, const std::string&, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject HelperAgent::find(const Guid&, const char* const*, const CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

std::string HelperAgent::agentDomain() const { return {}; }

ADCacheBinding* HelperAgent::agentGCBinding() { return nullptr; }

ADObject HelperAgent::findbyAttr(ADCacheBinding*, ADCacheBinding*, const std::string&, const std::string&,
                                 const std::string&, const char* const*, const CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

bool HelperAgent::isOutBoundTrust(const SID&, bool def) { return def; }

std::string HelperAgent::domainFromSID(const SID&) { return {}; }

bool HelperAgent::inNtlmAuthList(const std::string&) { return false; }

bool HelperAgent::isOutBoundTrust(ADObject&, bool def) { return def; }

int HelperAgent::getKrb5CredsWithUserAuthInfo(krb5_context, const std::string&, krb5_creds*)
{
    return static_cast<int>(KRB5KRB_AP_ERR_NOKEY);
}

void HelperAgent::verifyCredentials(krb5_context, krb5_creds*, const std::string& principal, TicketHolder&)
{
    throw KerberosException(KRB5_PLUGIN_OP_NOTSUPP, "cannot verify the credentials of " + principal, __FILE__,
                            __LINE__);
}

void HelperAgent::clearAllUserAuthInfo(const std::string&) {}

ADObject HelperAgent::find(const SID&, const char* const*, const CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

void HelperAgent::loadParentGroups(ADCacheBinding*, ADObject&, const std::string&, int, int) {}

void HelperAgent::findAllGroups(ADObject&) {}

void HelperAgent::findAllGroupsForForeignUser(ADObject&, const ADAttribute*) {}

SID HelperAgent::agentDomainSid() { return SID(); }

ADObjectList HelperAgent::getDomainInfoList() { return ADObjectList(); }

ADObject HelperAgent::findComputer(ADBind*, bool) { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

void HelperAgent::scheduleAllCacheFlush() {}

NameAgent* HelperAgent::nameAgent() { return nullptr; }

}  // namespace vexo
