// What the agent asks of the Kerberos library and the directory when it
// changes the machine password or builds a binding of its own: one narrow
// interface whose default calls the real functions (the password exchange,
// initial credentials for a name and password, the keytab write, the
// machine's credentials from the keytab, new ADBinding objects, a service
// ticket from a credential cache and a principal's salt). A test
// points the agent at a double with setAgentKerberosOps.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "krb5/kerb_wrap.h"

namespace vexo {

class AgentKerberosOps {
public:
    virtual ~AgentKerberosOps() = default;

    // changeKrb5Password (krb5/krb5keytab.h).
    virtual void changePassword(krb5_context context, krb5_creds* credentials, const std::string& newPassword);
    // getCredentialsByName (krb5/aduser.h) with the context's realm, no
    // expiry, no key; the library's code.
    virtual int credentialsByName(krb5_context context, const std::string& name, const std::string& password,
                                  krb5_creds* creds, const char* service, krb5_deltat lifetime);
    // writeKrb5Keytab (krb5/krb5keytab.h).
    virtual void writeKeytab(krb5_context context, const krb5_data* password, krb5_principal principal,
                             const std::vector<std::string>& spnList, const std::string& computerName,
                             unsigned int keyVersion, const std::vector<int>& encTypes, bool desOnly,
                             const std::string& keytabFile, const std::string& account, unsigned int keytabEntries);
    // storeMachineCreds (krb5/adhelpers.h): the end time of the stored TGT.
    virtual time_t storeMachineCreds(krb5_context context, const std::string& cacheName, krb5_principal client,
                                     krb5_deltat lifetime);
    // An ADBinding on the caller's context and credential cache (shared).
    virtual std::unique_ptr<ADBinding> makeBinding(const std::string& domain, const std::string& cacheName,
                                                   KerberosContext* context, bool gc, const std::string& server,
                                                   const std::string& site);
    // An ADBinding for a user and password with its own context and memory
    // cache.
    virtual std::unique_ptr<ADBinding> makeUserBinding(const std::string& domain, const std::string& user,
                                                       const std::string& password, const std::string& site,
                                                       bool gc, const std::string& server,
                                                       DCLocatorCallback callback);
    // krb5_get_credentials with options; the library's code.
    virtual krb5_error_code getCredentials(krb5_context context, krb5_flags options, krb5_ccache cache,
                                           krb5_creds* in, krb5_creds** out);
    // GetSaltFromKDC (krb5/krb5keytab.h).
    virtual krb5_error_code saltFromKdc(krb5_context context, krb5_principal principal, KerberosData& salt);
};

// The interface in force: the default one unless a test set another.
AgentKerberosOps& agentKerberosOps();
// Puts ops in force (null: the default again); the previous one.
AgentKerberosOps* setAgentKerberosOps(AgentKerberosOps* ops);

}  // namespace vexo
