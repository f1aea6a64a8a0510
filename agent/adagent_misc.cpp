// Small members of the agent: the on-connect hook and the start-up keytab
// hook for FIPS mode. Channel "base.adagent".
#include "agent/adagent.h"

#include "objecthelper/sam_hooks.h"
#include "runtime/fips.h"
#include "runtime/properties.h"

#include <memory>
#include <type_traits>

void ADAgent::onConnect() { vexo::sam::ScheduleBGRefresh("ADAgent:onConnect", 0, false, 0); }

void ADAgent::cleanNonFipsEncTypes()
{
    if (!vexo::FipsModeEnabled() || !vexo::Props().getBool("agentrix.krb5.keytab.clean.nonfips.enctypes", false))
        return;
    struct ContextFree {
        void operator()(krb5_context context) const noexcept { krb5_free_context(context); }
    };
    const std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree> context(krbContext.clone());
    vexo::FipsConfigureContext(context.get(), machinePrincipal);
}
