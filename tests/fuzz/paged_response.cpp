// fuzz-depends: vexo_binding
// Arbitrary bytes as the value of a paged-results control in a response:
// readPagedResponse either takes a cookie and an estimate from them or
// raises; nothing may crash or read outside the value.
#include "binding/ldapbind.h"
#include "runtime/error_util.h"

#include <ldap.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    LDAPControl control {};
    control.ldctl_oid = const_cast<char*>(LDAP_CONTROL_PAGEDRESULTS);
    control.ldctl_value.bv_len = bytes.size();
    control.ldctl_value.bv_val = const_cast<char*>(bytes.data());
    LDAPControl* controls[] = {&control, nullptr};
    vexo::PagedObjectListImpl list;
    vexo::PagedObjectListImpl::init();
    try {
        vexo::readPagedResponse(list, controls);
        // A decoded cookie goes into the next request unchanged.
        LDAPControl* next = vexo::makePagedControl(list.estimate, list.cookie, true);
        ldap_control_free(next);
    } catch (const VEXOException&) {
    }
    return 0;
}
