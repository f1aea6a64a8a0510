// Which credentials a tool works with, and the prompting
// initial-credentials callback.
#include <unistd.h>

#include <string>

#include "cli/cli_ulkutils.h"
#include "cli/cli_ulkutils_internal.h"
#include "agent/machine_ccache.h"
#include "krb5/aduser.h"
#include "krb5/krb5cache.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

// Whether the current user's cache works for domain: one connect with it.
// When interactive, a missing TGT is asked for by prompting.
bool cacheWorksForDomain(std::string& user, std::string& cacheName, const std::string& domain, bool interactive)
{
    try {
        std::shared_ptr<ADBinding> binding = cliutils::makeBinding(domain, cacheName, false, "");
        if (interactive) {
            binding->gicCallback = cli_gic_with_password_prompt_callback;
            binding->gicCallbackData.reset();
            binding->gicDataCopy = nullptr;
            binding->gicDataFree = nullptr;
        }
        binding->connect("", "", false);
        return true;
    } catch (const VEXOException& e) {
        VEXO_LOG(cliutils::credentialsDiagLogger(), Logger::DIAG,
                 "The discovered credential cache for user: %sdoes not work for domain: %s.reason: %s Using "
                 "Administrator user instead",
                 user.c_str(), domain.c_str(), e.what());
        cacheName.clear();
        user = cliutils::FALLBACK_USER;
        return false;
    }
}

// user qualified with the domain as its realm: "<user>@<DOMAIN>"; a realm
// the user already names is upper-cased instead.
std::string qualifiedUser(const std::string& user, const std::string& domain)
{
    const size_t at = user.find('@');
    if (at == std::string::npos)
        return user + "@" + toUpper(domain);
    if (user.back() == '@')
        return user + toUpper(domain);
    return user.substr(0, at + 1) + toUpper(user.substr(at + 1));
}

// Decides without logging the outcome: true for a cache.
bool chooseCredentials(std::string& user, bool passwordGiven, std::string& password, std::string& cacheName,
                       const std::string& domain, bool interactive)
{
    if (passwordGiven && user.empty())
        user = cliutils::FALLBACK_USER;
    if (user.empty() && !passwordGiven) {
        const bool supplied = !cacheName.empty();
        if (!supplied)
            cacheName = Krb5CCacheRegistry::instance().findUserCCache(::getuid(), true);
        if (cacheName.empty()) {
            user = cliutils::FALLBACK_USER;
        } else {
            user = GetUPN(cacheName);
            if (supplied || domain.empty()) {
                VEXO_LOG(cliutils::credentialsLogger(), Logger::DEBUG, "%s",
                         "No AD domain supplied, so cannot verify if credential is good for binding.");
                return true;
            }
            if (cacheWorksForDomain(user, cacheName, domain, interactive))
                return true;
        }
    }
    if (user.empty() || passwordGiven)
        return false;
    if (!interactive)
        throw BadDataException(__FILE__, __LINE__, "No credentials found, need user and password", 0);
    if (!domain.empty())
        user = qualifiedUser(user, domain);
    cliutils::promptForPassword(user, password);
    return false;
}

}  // namespace

bool DetermineCredentials(std::string& user, bool passwordGiven, std::string& password, std::string& cacheName,
                          const std::string& domain, bool interactive)
{
    const bool cached = chooseCredentials(user, passwordGiven, password, cacheName, domain, interactive);
    VEXO_LOG(cliutils::credentialsDiagLogger(), Logger::DIAG, "Using %s's %s credentials", user.c_str(),
             cached ? "cached" : "password");
    return cached;
}

bool DetermineCredentials(std::string& user, std::string& password, std::string& cacheName,
                          const std::string& domain, bool interactive)
{
    return DetermineCredentials(user, !password.empty(), password, cacheName, domain, interactive);
}

}  // namespace vexo

extern "C" krb5_error_code cli_gic_with_password_prompt_callback(krb5_context context, krb5_creds* creds,
                                                                 krb5_principal client, void*, void*, void*, void*)
{
    using namespace vexo;
    using namespace vexo::cliutils;
    std::string password;
    WipeOnExit wipe(password);
    try {
        char* unparsed = nullptr;
        const krb5_error_code code = krb5_unparse_name(context, client, &unparsed);
        if (code != 0)
            throw KerberosException(code, std::string("unparse name for get init cred callback:") + error_message(code),
                                    __FILE__, __LINE__);
        const std::string name(unparsed);
        krb5_free_unparsed_name(context, unparsed);
        const std::string realm = getRealmFromName(name, nullptr);
        promptForPassword(name, password);
        std::string salt;
        return getCredentials(context, client, password, creds, salt, nullptr, nullptr, realm, CREDENTIALS_LIFETIME,
                              nullptr);
    } catch (const VEXOException& e) {
        VEXO_LOG(credentialsLogger(), Logger::DEBUG, "Failed to get init cred in password prompt callback, rc=%d",
                 e.rc());
        return e.rc();
    } catch (const std::exception&) {
        // Nothing may unwind into the Kerberos library's C frames.
        return KRB5KRB_ERR_GENERIC;
    }
}
