// Credential and server helpers of the command-line tools: which Kerberos
// credentials a tool works with (the user and password it was given, the
// user's own cache, or "Administrator" with a password prompt), initial
// credentials into a cache, an authenticated AD binding for a domain, the
// check of a server named on a command line, the binding's
// security-descriptor flags, and clearing a user's cache.
//
// DEBUG records go to "cli.credentials", DIAG records to its companion
// "diag.cli.credentials".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "binding/adbinding.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/log.h"

namespace vexo {

// Where getBindingPtr and resolveCredentials take a cache from.
enum CredentialSource {
    CREDENTIALS_USER_CCACHE = 0,     // the current user's cache
    CREDENTIALS_MACHINE_CCACHE = 1,  // the machine's cache
    CREDENTIALS_PASSWORD = 2,        // a user's password, given or prompted
};

// Chooses the credentials a tool works with. true: use the cache now named
// in cacheName (user then holds its principal). false: use user and
// password (a prompted password included). A cacheName that is not empty
// on entry is used without verification; otherwise the current user's
// cache is verified by connecting to domain (when not empty). Raises
// BadDataException "No credentials found, need user and password" when
// nothing is given and interactive is false.
bool DetermineCredentials(std::string& user, bool passwordGiven, std::string& password, std::string& cacheName,
                          const std::string& domain, bool interactive);
// The same, the password counting as given when it is not empty.
bool DetermineCredentials(std::string& user, std::string& password, std::string& cacheName,
                          const std::string& domain, bool interactive);

// Initial credentials of user (the password, else the user's own cache,
// else a prompt when interactive) stored into a new cache whose name is
// returned: "MEMORY:<owner>" when owner is given, else a new cache of the
// real uid. When a password pointer is given, it receives the password
// actually used. locator, when given, finds the KDCs. Raises
// KerberosException "get user credentials:..." / "resolve creds:...",
// BadDataException "parse name", and what DetermineCredentials raises.
std::string getUserCredentials(const std::string& user, std::string* password, const void* owner,
                               DCLocatorCallback locator, bool interactive);

// The cache of a credential source ("" for an unknown source);
// principalOut, when given, receives the cache's client principal.
std::string resolveCredentials(int source, const std::string& user, std::string* password, std::string* principalOut,
                               const void* owner, DCLocatorCallback locator, bool interactive);

// A binding to domain (empty: the joined domain) or its global catalog,
// connected with the credentials of source; server is tried first. The
// cache used is written to cacheName. Raises BaseException "No credential
// cache found" (1008) and whatever the connection raises.
std::shared_ptr<ADBinding> getBindingPtr(int source, const std::string& domain, const std::string& user,
                                         const std::string& password, std::string& cacheName,
                                         const std::string& server, bool gc, bool interactive,
                                         const void* owner);

// The client principal of the binding's cache; "" when it cannot be read.
std::string getBindingPrincipal(const std::shared_ptr<ADBinding>& binding);

// Whether a server named on a command line can be used: when it is not,
// says why on standard error (and at DEBUG on logger when given) and
// returns false. An empty name is usable.
bool ValidateServer(const LoggerPtr& logger, const std::string& server, bool requireGC, bool requireWritable,
                    bool rejectIPAddress, const std::string& domain);

// Sets the binding's security-descriptor flags to owner, group and DACL
// (ownerAndGroup) or DACL only, reconnecting when they change.
void setSDFlags(const std::shared_ptr<ADBinding>& binding, bool ownerAndGroup);

// Clears a user's cache unless the user is spared (the registry decides).
void clearUserCCache(const std::string& user, const std::string& cacheName);

// How the helpers make the AD bindings they connect: domain, cache name,
// global-catalog flag, server (empty: none); the binding finds KDCs through
// the network state. A tool whose bindings are of a derived kind installs
// its own maker; an empty one restores the plain ADBinding. Returns the
// maker installed before (empty for the plain one).
using ADBindingMaker = std::function<std::shared_ptr<ADBinding>(const std::string& domain,
                                                                const std::string& cacheName, bool gc,
                                                                const std::string& server)>;
ADBindingMaker setADBindingMaker(ADBindingMaker maker);

}  // namespace vexo

// The initial-credentials callback (krb5_gic_fn) of an interactive tool:
// prompts for the client's password and asks for a TGT of 365 days with
// it. The Kerberos code, 0 on success; never raises.
extern "C" krb5_error_code cli_gic_with_password_prompt_callback(krb5_context context, krb5_creds* creds,
                                                                 krb5_principal client, void* data, void* reserved1,
                                                                 void* reserved2, void* reserved3);
