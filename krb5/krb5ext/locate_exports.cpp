// Referenced here so a program linking this object carries both functions
// for its dynamic-symbol list: nothing in a program calls them by name.
#include "krb5/find_kdc.h"
#include "krb5/krb5ext/locate_dispatch.h"

extern "C" {
extern void* const vx_locate_exports[];
void* const vx_locate_exports[] = {reinterpret_cast<void*>(&krb5_dc_locator_callback),
                                   reinterpret_cast<void*>(&vx_locate_dispatch)};
}
