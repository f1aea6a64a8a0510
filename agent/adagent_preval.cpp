// Prevalidation: for the users the configuration names, a service ticket
// issued to the user's own service principal name and the user's salt,
// kept on the user's cached object so that a password can be checked while
// no controller answers. A marker in dcCache remembers the users of the
// last update, so that those who leave the lists lose their tickets.
// Channel "base.adagent".
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/agent_kerberos_ops.h"
#include "agent/user_kerberos_name.h"

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "krb5/adhelpers.h"
#include "krb5/krb5ext/krb5ext.h"
#include "objecthelper/marker_object_helper.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

const vexo::LoggerPtr& prevalLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

constexpr const char* kMarkerKey = "Last_preval_user_list";
constexpr const char* kLastUsers = "_lastPrevalUsers";
constexpr const char* kTicket = "_userServiceTicket";
constexpr const char* kSalt = "_userSalt";
constexpr const char* kTicketUsn = "_ticketUsn";
constexpr vexo::CacheOps kZoneUserOps = 0x7;
constexpr int kUsers = 0;

using vexo::agent_detail::ClonedContext;

// A principal freed with the context it was parsed on.
class PrincipalHolder {
public:
    explicit PrincipalHolder(krb5_context context) : m_context(context) {}
    ~PrincipalHolder()
    {
        if (m_principal != nullptr)
            krb5_free_principal(m_context, m_principal);
    }
    PrincipalHolder(const PrincipalHolder&) = delete;
    PrincipalHolder& operator=(const PrincipalHolder&) = delete;
    krb5_principal* out() { return &m_principal; }
    krb5_principal get() const { return m_principal; }

private:
    krb5_context m_context;
    krb5_principal m_principal = nullptr;
};

[[noreturn]] void raiseKerberosStep(krb5_context context, krb5_error_code code, const char* step, const char* file,
                                    int line)
{
    throw KerberosException(static_cast<int>(code),
                            vexo::stringPrintf("%s:%s", step, vexo::krb5ContextErrorText(context, code).c_str()),
                            file, line);
}

std::vector<std::string> valueList(const std::string& key)
{
    const std::shared_ptr<const vexo::ValueList> list = vexo::Props().getValueList(key, "");
    return list ? std::vector<std::string>(list->begin(), list->end()) : std::vector<std::string>();
}

std::list<std::string> joinable(const std::vector<std::string>& items) { return {items.begin(), items.end()}; }

std::string kerberosNameOf(vexo::ADObject user) { return vexo::getKerberosName("", std::move(user)); }

}  // namespace

void ADAgent::addAllZoneUsers(vexo::ADObjectSet& result)
{
    vexo::SessionData session;
    session.startList(kUsers, 0, kZoneUserOps);
    vexo::ADObject user = session.nextItem(kUsers);
    while (!vexo::isEmptyObject(user) && session.currentUser(kUsers, user)) {
        result->insert(user);
        user = session.nextItem(kUsers);
    }
    session.endList(kUsers);
}

void ADAgent::getAllowedUsers(vexo::ADObjectSet& result, const std::string& allowUsersKey,
                              const std::string& allowGroupsKey, const std::string& denyUsersKey,
                              const std::string& denyGroupsKey, const std::string& operation)
{
    const std::vector<std::string> allowUsers = valueList(allowUsersKey);
    const std::vector<std::string> allowGroups = valueList(allowGroupsKey);
    const std::vector<std::string> denyUsers = valueList(denyUsersKey);
    const std::vector<std::string> denyGroups = valueList(denyGroupsKey);
    if (allowUsers.empty() && allowGroups.empty() && denyUsers.empty() && denyGroups.empty()) {
        VEXO_LOG(prevalLogger(), vexo::Logger::DEBUG, "%s", "No users specified for prevalidation.");
        return;
    }
    if (std::find(allowGroups.begin(), allowGroups.end(), "all@zone") != allowGroups.end())
        addAllZoneUsers(result);
    else
        getUsersAndGroups(allowUsers, allowGroups, result, operation);

    vexo::ADObjectSet denied = std::make_shared<vexo::ADObjectSetImpl>();
    getUsersAndGroups(denyUsers, denyGroups, denied, "find denied user");
    for (auto it = result->begin(); it != result->end();) {
        vexo::checkNullObject(*it);
        if (denied->count(*it) != 0)
            it = result->erase(it);
        else
            ++it;
    }
}

void ADAgent::preparePrevalidationCreds(const std::string& kerberosName, krb5_creds& creds, std::string& serviceName)
{
    serviceName = vexo::Props().get("agentrix.prevalidate.service", "preval") + "/" + kerberosName;
    const ClonedContext context(krbContext.clone());
    PrincipalHolder machine(context.get());
    krb5_error_code code = krb5_parse_name(context.get(), machinePrincipal.c_str(), machine.out());
    if (code != 0)
        raiseKerberosStep(context.get(), code, "Failed sname to princ", __FILE__, __LINE__);
    code = krb5_copy_principal(context.get(), machine.get(), &creds.client);
    if (code != 0)
        raiseKerberosStep(context.get(), code, "copy machine principal", __FILE__, __LINE__);
    code = krb5_parse_name(context.get(), serviceName.c_str(), &creds.server);
    if (code != 0)
        raiseKerberosStep(context.get(), code, "parse user name", __FILE__, __LINE__);
}

std::string ADAgent::getUserServiceTicket(vexo::ADObject user)
{
    const std::string name = kerberosNameOf(user);
    const ClonedContext context(krbContext.clone());
    krb5_ccache cache = nullptr;
    krb5_creds request{};
    const auto release = [&]() {
        krb5_free_cred_contents(context.get(), &request);
        if (cache != nullptr)
            krb5_cc_close(context.get(), cache);
    };
    try {
        // The library takes an empty name for its default cache: outside
        // daemon mode that is not the machine's, so it counts as a name
        // that does not resolve.
        krb5_error_code code = machineCCache.empty() ? static_cast<krb5_error_code>(KRB5_CC_BADNAME)
                                                     : krb5_cc_resolve(context.get(), machineCCache.c_str(), &cache);
        if (code != 0) {
            cache = nullptr;
            raiseKerberosStep(context.get(), code, "resolve ccache", __FILE__, __LINE__);
        }
        std::string serviceName;
        preparePrevalidationCreds(name, request, serviceName);
        krb5_set_gic_callback(context.get(), gic_with_keytab_callback, nullptr, nullptr, nullptr);
        krb5_creds* answer = nullptr;
        code = vexo::agentKerberosOps().getCredentials(context.get(), KRB5_GC_NO_STORE, cache, &request, &answer);
        if (code == KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN)
            throw vexo::NotFoundException(
                __FILE__, __LINE__,
                vexo::stringPrintf("Unable to get a service ticket for prevalidated user '%s' using SPN '%s'.  Check "
                                   "that the user has the required SPN registered.  Off-line prevalidation will be "
                                   "disabled for this user",
                                   name.c_str(), serviceName.c_str()),
                0);
        if (code != 0)
            raiseKerberosStep(context.get(), code, "get credentials", __FILE__, __LINE__);
        const std::string ticket(answer->ticket.data, answer->ticket.length);
        krb5_free_creds(context.get(), answer);
        VEXO_LOG(prevalLogger(), vexo::Logger::DEBUG, "Successfully got user service ticket for '%s'", name.c_str());
        release();
        return ticket;
    } catch (...) {
        release();
        throw;
    }
}

std::string ADAgent::getUserKDCSalt(vexo::ADObject user)
{
    const std::string name = kerberosNameOf(user);
    const ClonedContext context(krbContext.clone());
    PrincipalHolder principal(context.get());
    const krb5_error_code parsed = krb5_parse_name(context.get(), name.c_str(), principal.out());
    if (parsed != 0)
        raiseKerberosStep(context.get(), parsed, "krb5_parse_name", __FILE__, __LINE__);
    vexo::KerberosData salt;
    const krb5_error_code code = vexo::agentKerberosOps().saltFromKdc(context.get(), principal.get(), salt);
    if (code != 0) {
        VEXO_LOG(prevalLogger(), vexo::Logger::DEBUG, "Failed to get salt from KDC: %s",
                 vexo::krb5ContextErrorText(context.get(), code).c_str());
        return std::string();
    }
    const std::string result = salt.data.data != nullptr ? std::string(salt.data.data, salt.data.length) : "";
    VEXO_LOG(prevalLogger(), vexo::Logger::DEBUG, "ADAgent get salt from KDC for user %s: %s", name.c_str(),
             result.c_str());
    return result;
}

void ADAgent::updateUserServiceTickets()
{
    const vexo::LoggerPtr& logger = prevalLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", "Caching prevalidation user service tickets");
    vexo::ADObjectSet users = std::make_shared<vexo::ADObjectSetImpl>();
    getAllowedUsers(users, "agentrix.prevalidate.allow.users", "agentrix.prevalidate.allow.groups",
                    "agentrix.prevalidate.deny.users", "agentrix.prevalidate.deny.groups",
                    "cache prevalidation service ticket");

    std::vector<std::string> newList;
    for (const vexo::ADObject& user : *users)
        newList.push_back(user.getGuid().toHex());
    std::sort(newList.begin(), newList.end());
    newList.erase(std::unique(newList.begin(), newList.end()), newList.end());

    vexo::Guid markerGuid = vexo::MarkerObjectHelper::instance().getMarkerGuid(kMarkerKey, true);
    vexo::ADObject marker = dcCache != nullptr ? dcCache->fetch(markerGuid) : vexo::ADObject(nullptr);
    bool unchanged = false;
    if (marker && !vexo::isEmptyObject(marker)) {
        std::vector<std::string> oldList;
        if (marker.attributeExists(kLastUsers, true))
            for (const std::string& value : marker[kLastUsers].m_values)
                oldList.push_back(value);
        std::sort(oldList.begin(), oldList.end());
        std::vector<std::string> flushList;
        std::set_difference(oldList.begin(), oldList.end(), newList.begin(), newList.end(),
                            std::back_inserter(flushList));
        VEXO_LOG(logger, vexo::Logger::TRACE, "old list: %s", vexo::joinComma(joinable(oldList)).c_str());
        VEXO_LOG(logger, vexo::Logger::TRACE, "new list: %s", vexo::joinComma(joinable(newList)).c_str());
        VEXO_LOG(logger, vexo::Logger::TRACE, "flush list: %s", vexo::joinComma(joinable(flushList)).c_str());
        if (flushList.empty() && oldList.size() == newList.size()) {
            VEXO_LOG(logger, vexo::Logger::TRACE, "%s", "no change to preval list");
            unchanged = true;
        } else {
            if (!flushList.empty()) {
                int cleaned = 0;
                const vexo::ADObjectList cached = dcCache->fetch(joinable(flushList));
                for (vexo::ADObject object : *cached) {
                    if (!object.attributeExists(kTicket, true))
                        continue;
                    object[kTicket] = vexo::ADValues();
                    object[kTicketUsn] = vexo::ADValues();
                    VEXO_LOG(logger, vexo::Logger::DEBUG, "clean up preval ticket for user %s GUID %s",
                             vexo::entryValue(object, "_UnixName").c_str(), object.getGuid().toHex().c_str());
                    dcCache->storeUpdateAttrs(object, {kTicket, kTicketUsn}, true);
                    ++cleaned;
                }
                VEXO_LOG(logger, vexo::Logger::DEBUG, "cleaned up preval tickets for %d users", cleaned);
            }
            marker[kLastUsers] = vexo::ADValues();
            marker.setAcquired(static_cast<int64_t>(std::time(nullptr)));
        }
    } else {
        if (dcBinding == nullptr)
            throw BaseException(__FILE__, __LINE__, "no binding to the joined domain", 0);
        marker = dcBinding->markerObject(markerGuid, "SearchMark", kMarkerKey);
    }
    if (!unchanged) {
        VEXO_LOG(logger, vexo::Logger::TRACE, "save new preval list: %s", vexo::joinComma(joinable(newList)).c_str());
        vexo::ADValues values(newList.begin(), newList.end());
        marker[kLastUsers] = values;
        if (dcCache != nullptr)
            dcCache->store(marker);
    }

    if (users->empty()) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", "No users specified for prevalidation.");
        return;
    }
    for (vexo::ADObject user : *users) {
        try {
            const std::string name = vexo::entryValue(user, "userPrincipalName");
            const std::string usn = vexo::entryValue(user, "uSNChanged");
            if (!usn.empty() && usn == vexo::entryValue(user, kTicketUsn)) {
                VEXO_LOG(logger, vexo::Logger::DEBUG,
                         "Skipping updating service ticket for '%s' because the user's USN hasn't changed.",
                         name.c_str());
                continue;
            }
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Updating user service ticket for user '%s'", name.c_str());
            const std::string ticket = getUserServiceTicket(user);
            const std::string salt = getUserKDCSalt(user);
            user[kTicket] = ticket;
            user[kSalt] = salt;
            user[kTicketUsn] = usn;
            if (dcCache != nullptr)
                dcCache->store(user);
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Updated user service ticket for user '%s'", name.c_str());
        } catch (const std::exception& failure) {
            VEXO_LOG(logger, vexo::Logger::WARN, "Unable to cache prevalidation service ticket for user '%s': %s",
                     vexo::entryValue(user, "_dn").c_str(), failure.what());
        }
    }
}
