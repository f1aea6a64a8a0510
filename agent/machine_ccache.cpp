// The machine cache for directory binds: reused while its TGT is valid,
// otherwise refilled from the machine keytab and tried on a controller.
#include "agent/machine_ccache.h"

#include "binding/adbinding.h"
#include "krb5/adhelpers.h"
#include "krb5/find_kdc.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/machine_ccache.h"
#include "runtime/setting.h"

namespace vexo {

namespace {

constexpr krb5_deltat MACHINE_TGT_LIFETIME = 86400;

struct Principal {
    krb5_context context;
    krb5_principal principal = nullptr;
    ~Principal()
    {
        if (principal != nullptr)
            krb5_free_principal(context, principal);
    }
};

}  // namespace

std::string getMachineCCache()
{
    KerberosContext context;
    const std::string domain = loadSetting("domain");
    const std::string cacheName = getMachineCCacheName();
    if (hasValidTgt(cacheName))
        return cacheName;

    Principal machine{context.get()};
    getMachinePrincipal(context.get(), &machine.principal);
    {
        KerberosCCache cache(context.get());
        storeMachineCreds(context.get(), cacheName, machine.principal, cache, MACHINE_TGT_LIFETIME);
    }
    // A bind with the fresh credentials, so that a controller has taken
    // them before the name is handed out.
    ADBinding binding(domain.c_str(), cacheName.c_str(), false, "", "", krb5_dc_locator_callback);
    binding.gicCallback = gic_with_keytab_callback;
    binding.connect("", "", false);
    return binding.getCacheName();
}

}  // namespace vexo
