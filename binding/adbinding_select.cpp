// ADBinding: controller selection and fail-over. The preferred server is
// tried first, then the network state's list; every controller tried is
// reported to the network state, and the Kerberos failures that no other
// controller can cure end the search at once.
#include "binding/adbinding.h"

#include "discovery/netstate.h"
#include "discovery/netstate_checks.h"
#include "discovery/network_agent.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/time_util.h"
#include "runtime/ulkexcept.h"
#include "binding/bind_logging.h"

#include <krb5.h>
#include <ldap.h>

#include <iterator>

namespace {

// Kerberos codes that the selection acts on, by their MIT names.
constexpr krb5_error_code kBadPassword = KRB5KDC_ERR_PREAUTH_FAILED;
constexpr krb5_error_code kUnknownClient = KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN;
constexpr krb5_error_code kBadIntegrity = KRB5KRB_AP_ERR_BAD_INTEGRITY;
constexpr krb5_error_code kNoKdc = KRB5_KDC_UNREACH;

// Failures that another controller cannot cure: the same KDC data and the
// same credentials answer there too.
constexpr krb5_error_code kFatalCodes[] = {
    KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN, KRB5KDC_ERR_CLIENT_REVOKED, KRB5KDC_ERR_TGT_REVOKED,
    KRB5KDC_ERR_CLIENT_NOTYET,       KRB5KRB_AP_ERR_TKT_EXPIRED, KRB5KRB_AP_ERR_SKEW,
    KRB5_FCC_NOFILE,
};

// Agent result codes.
constexpr int kCodeUnknownUser = 1001;
constexpr int kCodeBadPassword = 1030;
constexpr int kCodeNoProviders = 1008;

const vexo::LoggerPtr& diagLogger()
{
    static const vexo::LoggerPtr channel = vexo::getLogger(vexo::bind::kAdChannel, true);
    return channel;
}

// Host name, and ":" and the port when there is one.
std::string entryText(const vexo::SrvEntry& entry)
{
    return entry.port != 0 ? entry.host + ":" + std::to_string(entry.port) : entry.host;
}

const KerberosException* asKerberos(const std::exception& e)
{
    return dynamic_cast<const KerberosException*>(&e);
}

bool isLdapCode(const std::exception& e, int code)
{
    const auto* ldap = dynamic_cast<const LDAPException*>(&e);
    return ldap != nullptr && ldap->rc() == code;
}

// The process has an agent object: the agent registers itself with the
// network state when it is made and leaves when it is destroyed.
bool haveAgent()
{
    return vexo::networkAgent() != nullptr;
}

[[noreturn]] void raiseBadPassword()
{
    throw BaseException(__FILE__, __LINE__, "bad password", kCodeBadPassword);
}

[[noreturn]] void raiseUnknownUser()
{
    throw BaseException(__FILE__, __LINE__, "unknown user", kCodeUnknownUser);
}

[[noreturn]] void raiseReconnectFailed()
{
    throw LDAPException(__FILE__, __LINE__, "reconnect failed", LDAP_CONNECT_ERROR);
}

// The last Kerberos word of a selection: without a reachable KDC the
// caller learns only that no connection could be made.
[[noreturn]] void raiseFromSaved(const KerberosException& saved)
{
    if (saved.rc() == kNoKdc)
        raiseReconnectFailed();
    throw saved;
}

const char* providerWord(int serviceType)
{
    switch (serviceType) {
    case vexo::SERVICE_LDAP:
        return "LDAP";
    case vexo::SERVICE_KDC:
        return "KDC";
    case vexo::SERVICE_KPASSWD:
        return "KPasswd";
    default:
        return "";
    }
}

}  // namespace

void ADBinding::connect(const std::string& server, const std::string& site, bool tryPreferredServerOnly)
{
    vexo::Lock lock(mutex());
    close();
    if (!server.empty()) {
        vexo::Lock own(bindingLock());
        LDAPBinding::setServer(vexo::toLower(server));
    } else {
        // The previous controller stays the preferred one, the list after it.
        tryPreferredServerOnly = false;
    }
    if (!site.empty())
        m_site = site;
    try {
        const double start = vexo::currentTimeSecs();
        connectToDomain(getDomain(), getServer(), m_site, tryPreferredServerOnly);
        if (vexo::bind::cachedAdLogger() && vexo::bind::cachedAdLogger()->isLevelEnabled(vexo::Logger::DEBUG)) {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Connected to domain:%s server:%s in %f secs",
                     getDomain().c_str(), getServer().c_str(), vexo::elapsedSecs(start));
        }
    } catch (const std::exception&) {
        // A failed attempt may have left a handle behind.
        unBind();
        throw;
    }
}

void ADBinding::connectToDomain(const std::string& domain, const std::string& server, const std::string& site,
                                bool tryPreferredServerOnly)
{
    int serviceType = SERVICE_LDAP;
    int port = kLdapPort;
    if (isGC()) {
        VEXO_LOG(diagLogger(), vexo::Logger::DIAG, "Attempting connection to GC in forest '%s', server '%s', site '%s'",
                 domain.c_str(), server.c_str(), site.c_str());
        serviceType = SERVICE_GC;
        port = kGcPort;
    } else {
        VEXO_LOG(diagLogger(), vexo::Logger::DIAG, "Attempting connection to domain '%s', server '%s',site '%s'",
                 domain.c_str(), server.c_str(), site.c_str());
    }
    try {
        connectToServiceInDomain(domain, server, site, serviceType, port, tryPreferredServerOnly);
    } catch (const BaseException& e) {
        if (e.rc() != kCodeNoProviders)
            throw;
        throw LDAPException(__FILE__, __LINE__, e.what(), LDAP_CONNECT_ERROR);
    }
}

void ADBinding::connectToServiceInDomain(const std::string& domain, std::string server, const std::string& site,
                                         int serviceType, int port, bool tryPreferredServerOnly)
{
    const char* kind = serviceType == SERVICE_GC ? "GC" : "DC";
    KerberosException saved;
    bool preferredFailed = false;

    if (!server.empty()) {
        vexo::SrvEntry preferred;
        preferred.host = vexo::toLower(server);
        preferred.port = port;
        try {
            connectAndAuthenticate(preferred, port, serviceType);
            vexo::NetworkState::reportSuccess(server);
            return;
        } catch (const VEXOException& e) {
            vexo::NetworkState::reportFailure(server);
            if ((dynamic_cast<const vexo::ConfFileException*>(&e) != nullptr ||
                 dynamic_cast<const vexo::FipsNonCompliantException*>(&e) != nullptr) &&
                !haveAgent())
                throw;
            if (const KerberosException* k = asKerberos(e)) {
                if (k->rc() == kBadPassword)
                    raiseBadPassword();
                if (k->rc() == kUnknownClient)
                    raiseUnknownUser();
                if (isFatalKerberosError(&e))
                    throw;
                saved = *k;
                preferredFailed = true;
            } else if (isLdapCode(e, LDAP_STRONG_AUTH_REQUIRED)) {
                throw;
            }
            VEXO_LOG(diagLogger(), vexo::Logger::DIAG,
                     "connectToServiceInDomain: Failed to connect to %s: %s; tryPreferredServerOnly:%d.",
                     entryText(preferred).c_str(), e.what(), tryPreferredServerOnly ? 1 : 0);
            if (tryPreferredServerOnly)
                throw;
        }
    } else {
        VEXO_LOG(diagLogger(), vexo::Logger::DIAG, "%s", "Skipping connection to server since not specified.");
    }

    vexo::SrvEntryList list;
    try {
        // The network state orders the list by its own knowledge of sites.
        vexo::NetworkState::getDCsForDomain(domain, serviceType, list, 0, false);
    } catch (const std::exception& e) {
        VEXO_LOG(diagLogger(), vexo::Logger::DIAG, "getDCsForDomain %s failed: %s", domain.c_str(), e.what());
    }

    if (list.empty()) {
        if (preferredFailed) {
            VEXO_LOG(diagLogger(), vexo::Logger::DIAG, "%s",
                     "Skipping connection to site controller because we didn't find any others");
            raiseFromSaved(saved);
        }
        throw BaseException(__FILE__, __LINE__,
                            std::string("Cannot resolve ") + providerWord(serviceType) + " service providers for '" +
                                domain + "'. Check DNS.",
                            kCodeNoProviders);
    }

    VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Attempting to connect to a %s in site '%s'", kind,
             site.c_str());
    try {
        connectToList(list, port, serviceType);
    } catch (const BaseException&) {
        throw;
    } catch (const KerberosException& e) {
        saved = e;
        raiseFromSaved(saved);
    } catch (const VEXOException& e) {
        if (isLdapCode(e, LDAP_STRONG_AUTH_REQUIRED))
            throw;
        if (preferredFailed)
            raiseFromSaved(saved);
        raiseReconnectFailed();
    }
    // Written for whichever controller of the list answered.
    VEXO_LOG(diagLogger(), vexo::Logger::DIAG, "Connected to %s in preferred site.", kind);
}

void ADBinding::connectToList(const vexo::SrvEntryList& list, int port, int serviceType)
{
    bool unknownUser = false;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const vexo::SrvEntry& entry = *it;
        try {
            connectAndAuthenticate(entry, port, serviceType);
            vexo::NetworkState::reportSuccess(entry.host);
            return;
        } catch (const VEXOException& e) {
            vexo::NetworkState::reportFailure(entry.host);
            const KerberosException* k = asKerberos(e);
            if (k != nullptr && k->rc() == kBadPassword)
                raiseBadPassword();
            if (isFatalKerberosError(&e))
                throw;
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "connectToList: Failed to connect to %s: %s",
                     entryText(entry).c_str(), e.what());
            if (k != nullptr && (k->rc() == kUnknownClient || k->rc() == kBadIntegrity))
                unknownUser = true;
            if (std::next(it) == list.end()) {
                if (unknownUser)
                    raiseUnknownUser();
                throw;
            }
        }
    }
}

bool ADBinding::isFatalKerberosError(const std::exception* error)
{
    if (error == nullptr)
        return false;
    const KerberosException* k = asKerberos(*error);
    if (k == nullptr)
        return false;
    for (const krb5_error_code code : kFatalCodes) {
        if (k->rc() == code)
            return true;
    }
    return false;
}

void ADBinding::connectToWritable()
{
    const std::string domain = getDomain();
    const bool gc = isGC();
    const int serviceType = gc ? SERVICE_GC : SERVICE_LDAP;
    const char* kind = gc ? "GC" : "domain controller";
    const char* kinds = gc ? "GCs" : "domain controllers";
    const std::string server = getServer();
    std::string chosen;

    if (!server.empty()) {
        const vexo::DCInfoPtr info = vexo::NetworkState::getDCInfo(server, true);
        if (!info) {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG,
                     "ConnectToWritable: Cannot contact perferred server %s", server.c_str());
        } else if ((info->flags & vexo::DCInfo::FLAG_WRITABLE) == 0) {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Preferred server %s is not writable",
                     server.c_str());
        } else if (gc && (info->flags & vexo::DCInfo::FLAG_GC) == 0) {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Preferred server %s is not a GC",
                     server.c_str());
        } else if ((info->flags & vexo::DCInfo::FLAG_LDAP) != 0) {
            if (vexo::CheckGoodService(serviceType, info, true)) {
                chosen = server;
                VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG,
                         "connectToWritable: connecting to server: %s.", server.c_str());
            } else {
                VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Preferred server %s is not a good server",
                         server.c_str());
            }
        } else {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Preferred server %s is not an LDAP server",
                     server.c_str());
        }
    }

    if (chosen.empty()) {
        if (!server.empty())
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Checking if there is a writable %s.", kind);
        vexo::SrvEntryList list;
        try {
            vexo::NetworkState::getDCsForDomain(domain, serviceType, list, 0x002, false);
        } catch (const std::exception& e) {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG,
                     "Failed to get writable %s via getDCsForDomain: %s", kinds, e.what());
        }
        if (list.empty())
            throw vexo::NotFoundException(__FILE__, __LINE__, vexo::stringPrintf("No writable %s found.", kinds), 0);
        chosen = list.front().host;
        // Kerberos of this thread then asks the controller we bind to.
        const vexo::DCInfoPtr info = vexo::NetworkState::getDCInfo(chosen, true);
        if (info && vexo::toUpper(info->domain) == vexo::toUpper(domain))
            vexo::NetworkState::setForcedKdc(domain, chosen);
    }

    VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Attempting bind to writable %s: %s", kind,
             chosen.c_str());
    if (getServer() != chosen)
        connect(chosen, "", false);
    else if (!isConnected())
        connect("", "", false);

    if (!isWritable()) {
        VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG,
                 "DoubleCheck: The new preferred server %s is not writable.", getServer().c_str());
        throw vexo::NotFoundException(__FILE__, __LINE__,
                                      vexo::stringPrintf("Did not connect to a writable %s!", kind), 0);
    }
}

bool ADBinding::ServerInDomain(const std::string& server, const std::string& domain)
{
    bool result = false;
    if (!server.empty()) {
        try {
            const vexo::DCInfoPtr info = vexo::NetworkState::getDCInfo(server, true);
            result = info && info->up && vexo::toUpper(info->domain) == vexo::toUpper(domain);
        } catch (const VEXOException& e) {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "ServerInDomain: getDCInfo Exception %s",
                     e.what());
        }
    }
    if (!result)
        VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG,
                 "ServerInDomain: Server %s does not host AD domain %s", server.c_str(), domain.c_str());
    return result;
}
