// Authenticated AD bindings for the tools: made and connected with a
// credential source, their cache's principal, their security-descriptor
// flags, and clearing a user's cache.
#include <string>

#include "cli/cli_ulkutils.h"
#include "cli/cli_ulkutils_internal.h"
#include "agent/machine_ccache.h"
#include "krb5/aduser.h"
#include "krb5/find_kdc.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5_files.h"
#include "krb5/krb5cache.h"
#include "runtime/error_util.h"
#include "runtime/setting.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

// The password callback is for the first connect only: a later reconnect
// finds its credentials in the cache.
void clearGicHook(ADBinding& binding)
{
    binding.gicCallback = nullptr;
    binding.gicCallbackData.reset();
    binding.gicDataCopy = nullptr;
    binding.gicDataFree = nullptr;
}

}  // namespace

std::shared_ptr<ADBinding> getBindingPtr(int source, const std::string& domain, const std::string& user,
                                         const std::string& password, std::string& cacheName,
                                         const std::string& server, bool gc, bool interactive,
                                         const void* owner)
{
    std::string secret = password;
    cliutils::WipeOnExit wipe(secret);
    cacheName = resolveCredentials(source, user, &secret, nullptr, owner, krb5_dc_locator_callback, interactive);
    if (cacheName.empty())
        throw BaseException(__FILE__, __LINE__, "No credential cache found", 1008);

    const std::string bindDomain = domain.empty() ? loadSetting("domain") : domain;
    std::shared_ptr<ADBinding> binding = cliutils::makeBinding(bindDomain, cacheName, gc, server);
    if (!secret.empty()) {
        VEXO_LOG(cliutils::credentialsLogger(), Logger::DEBUG,
                 "Set get init credential callback function and data for user %s.", user.c_str());
        binding->gicCallback = gic_with_password_callback;
        binding->gicCallbackData = std::make_shared<Shredder>(secret);
        binding->gicDataCopy = gic_shredder_callback_data_copy_function;
        binding->gicDataFree = gic_shredder_callback_data_free_function;
    }
    binding->connect(server, "", false);
    clearGicHook(*binding);
    return binding;
}

std::string getBindingPrincipal(const std::shared_ptr<ADBinding>& binding)
{
    try {
        const std::string name = binding->getCacheName();
        KerberosContext context;
        KerberosCCache cache(context.get());
        if (krb5_cc_resolve(context.get(), name.c_str(), &cache.cache) != 0)
            return "";
        cache.close = true;
        krb5_principal principal = nullptr;
        if (checkCCacheFile(context.get(), cache.cache) != 0 ||
            krb5_cc_get_principal(context.get(), cache.cache, &principal) != 0)
            return "";
        char* unparsed = nullptr;
        const krb5_error_code code = krb5_unparse_name(context.get(), principal, &unparsed);
        krb5_free_principal(context.get(), principal);
        if (code != 0)
            return "";
        std::string text(unparsed);
        krb5_free_unparsed_name(context.get(), unparsed);
        return text;
    } catch (const VEXOException&) {
        return "";
    }
}

void setSDFlags(const std::shared_ptr<ADBinding>& binding, bool ownerAndGroup)
{
    const int32_t flags = ownerAndGroup ? ADBinding::SD_OWNER_GROUP_DACL : ADBinding::SD_DACL;
    if (binding->sdFlagsValue() == flags)
        return;
    binding->setSDFlags(flags);
    binding->connect("", "", false);
}

void clearUserCCache(const std::string& user, const std::string& cacheName)
{
    Krb5CCacheRegistry::instance().clearCCache(user, cacheName);
}

}  // namespace vexo
