// The default of the agent's Kerberos and binding interface: the real
// functions.
#include "agent/agent_kerberos_ops.h"

#include "krb5/adhelpers.h"
#include "krb5/aduser.h"
#include "krb5/krb5keytab.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<AgentKerberosOps*> installed{nullptr};

}  // namespace

void AgentKerberosOps::changePassword(krb5_context context, krb5_creds* credentials, const std::string& newPassword)
{
    changeKrb5Password(context, credentials, newPassword);
}

int AgentKerberosOps::credentialsByName(krb5_context context, const std::string& name, const std::string& password,
                                        krb5_creds* creds, const char* service, krb5_deltat lifetime)
{
    std::string salt;
    return getCredentialsByName(context, name, password, creds, salt, service, nullptr, nullptr, lifetime, nullptr);
}

void AgentKerberosOps::writeKeytab(krb5_context context, const krb5_data* password, krb5_principal principal,
                                   const std::vector<std::string>& spnList, const std::string& computerName,
                                   unsigned int keyVersion, const std::vector<int>& encTypes, bool desOnly,
                                   const std::string& keytabFile, const std::string& account,
                                   unsigned int keytabEntries)
{
    writeKrb5Keytab(context, password, principal, spnList, computerName, keyVersion, encTypes, desOnly, keytabFile,
                    account, keytabEntries);
}

time_t AgentKerberosOps::storeMachineCreds(krb5_context context, const std::string& cacheName, krb5_principal client,
                                           krb5_deltat lifetime)
{
    KerberosCCache holder(context);
    return vexo::storeMachineCreds(context, cacheName, client, holder, lifetime);
}

std::unique_ptr<ADBinding> AgentKerberosOps::makeBinding(const std::string& domain, const std::string& cacheName,
                                                         KerberosContext* context, bool gc, const std::string& server,
                                                         const std::string& site)
{
    return std::make_unique<ADBinding>(domain, cacheName, context, gc, server, site);
}

std::unique_ptr<ADBinding> AgentKerberosOps::makeUserBinding(const std::string& domain, const std::string& user,
                                                             const std::string& password, const std::string& site,
                                                             bool gc, const std::string& server,
                                                             DCLocatorCallback callback)
{
    return std::make_unique<ADBinding>(domain, user, password, site, gc, server, callback);
}

krb5_error_code AgentKerberosOps::getCredentials(krb5_context context, krb5_flags options, krb5_ccache cache,
                                                 krb5_creds* in, krb5_creds** out)
{
    return krb5_get_credentials(context, options, cache, in, out);
}

krb5_error_code AgentKerberosOps::saltFromKdc(krb5_context context, krb5_principal principal, KerberosData& salt)
{
    return GetSaltFromKDC(context, principal, salt);
}

AgentKerberosOps& agentKerberosOps()
{
    static AgentKerberosOps real;
    AgentKerberosOps* ops = installed.load();
    return ops != nullptr ? *ops : real;
}

AgentKerberosOps* setAgentKerberosOps(AgentKerberosOps* ops) { return installed.exchange(ops); }

}  // namespace vexo
