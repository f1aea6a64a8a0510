// Users whose credentials are renewed without limit: named in the users
// list (by UNIX name or by a name form of the user's own domain) or members
// of a group of the groups list.
#include <strings.h>

#include "adnames/adnames.h"
#include "agent/adagent.h"
#include "agent/krb5cache_logger.h"
#include "agent/user_groups.h"
#include "krb5/infinite_renewal.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

const int LIST_USER_OPS = 7;
// Windows names (sAMAccountName@domain).
const int WINDOWS_NAMES = 1;

using agent_detail::krb5cacheLogger;

bool same(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The attribute's first value, "" when absent.
std::string first(ADObject& object, const char* name) { return getStringAttr(object, name, ""); }

// Whether one name form of the entry names this user of `domain`.
bool formNamesUser(const ADNameForm& form, ADObject& user, const std::string& domain)
{
    const std::string sam = first(user, "sAMAccountName");
    switch (form.type) {
    case ADNAME_SAM:
        return same(form.name, sam);
    case ADNAME_SAMDOM:
        return same(form.domain, domain) && same(form.name, sam);
    case ADNAME_UPN:
        return same(form.domain, domain) &&
               (same(form.name, first(user, "userPrincipalName")) || same(form.name, sam + "@" + domain));
    default:
        return false;
    }
}

bool entryNamesUser(ADAgent* agent, const std::string& entry, ADObject& user, const std::string& domain)
{
    if (same(entry, first(user, "_UnixName")))
        return true;
    ADNames names(agent, entry);
    std::string blocked;
    if (names.getErrorText(blocked)) {
        VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "Name '%s' is from NTLM domain being blocked, skipping.\n",
                 entry.c_str());
        return false;
    }
    for (const auto& form : names.forms) {
        if (formNamesUser(*form, user, domain))
            return true;
    }
    return false;
}

// The domain of the user's DN; "" for an object without a usable DN, which
// then matches only by UNIX name and bare sAMAccountName.
std::string domainOf(ADObject& user)
{
    try {
        return dnToDomain(first(user, "_dn"));
    } catch (const VEXOException&) {
        return "";
    }
}

bool inUsersList(ADAgent* agent, const std::string& userName, const ValueList& users, bool& known)
{
    ADObject user = UserObjectHelper::instance().findUserByName(userName, LIST_USER_OPS);
    if (!user || !user["_negativeResponse"].empty()) {
        VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "No such unix user '%s'", userName.c_str());
        known = false;
        return false;
    }
    const std::string domain = domainOf(user);
    for (const std::string& entry : users) {
        if (entryNamesUser(agent, entry, user, domain)) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "User %s is in krb5 cache infinite renewal batch users list",
                     userName.c_str());
            return true;
        }
    }
    return false;
}

bool inGroupsList(ADAgent* agent, const std::string& userName, const ValueList& groups)
{
    for (const std::string& entry : groups) {
        ADNames names(agent, entry);
        const auto form = names.find(ADNAME_SAMDOM);
        if (form == names.forms.end()) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG,
                     "Failed to find the group (%s) sAMAccountName@domain format name, skip it", entry.c_str());
            continue;
        }
        if ((*form)->name + "@" + (*form)->domain != entry) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG,
                     "The krb5 cache infinite renewal batch group (%s) name format is not sAMAccountName@domain, "
                     "skip it",
                     entry.c_str());
            continue;
        }
        if (isUserNameInGroup(userName, {entry}, WINDOWS_NAMES, LIST_USER_OPS)) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG,
                     "User %s is member of krb5 cache infinite renewal batch group %s", userName.c_str(),
                     entry.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsInInfiniteRenewalList(const std::string& userName)
{
    const auto users = Props().getValueList(PN::KRB5_CACHE_INFINITE_RENEWAL_BATCH_USERS, "");
    const auto groups = Props().getValueList(PN::KRB5_CACHE_INFINITE_RENEWAL_BATCH_GROUPS, "");
    ADAgent* agent = ADAgent::instance();
    if (!users->empty()) {
        bool known = true;
        if (inUsersList(agent, userName, *users, known))
            return true;
        // An unknown user is in no group either.
        if (!known)
            return false;
    }
    return inGroupsList(agent, userName, *groups);
}

}  // namespace vexo
