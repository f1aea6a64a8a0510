// fuzz-depends: vexo_binding
// Bytes as an LDAP configuration file (the system one, ldaprc, $LDAPCONF):
// only our keys come out, each with a value of one line.
#include "binding/ldapext/ldapconf.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const lx::detail::ConfSetting& setting : lx::detail::parseLdapConf(text)) {
        if (setting.key != "URI" && setting.key != "SASL_SECPROPS" && setting.key != "SASL_MACHINE_CCACHE" &&
            setting.key != "SASL_MACHINE_KEYTAB")
            __builtin_trap();
        if (setting.value.empty() || setting.value.find('\n') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
