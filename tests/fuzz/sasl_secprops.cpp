// fuzz-depends: vexo_binding
// Arbitrary property strings through the SASL client's parser, twice on one
// record (a later string replaces the properties of an earlier one).
#include "binding/ldapext/sasl/secprops.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    lx::sasl::SecProps props;
    lx::sasl::ldap_pvt_sasl_secprops(text.c_str(), &props);
    const std::size_t half = text.size() / 2;
    lx::sasl::ldap_pvt_sasl_secprops(text.substr(half).c_str(), &props);
    if (props.properties.size() > lx::sasl::MAX_PROPERTIES || props.ssfLevel < 0 || props.ssfLevel > 3)
        __builtin_trap();
    lx::sasl::listsGssapi(text.c_str());
    return 0;
}
