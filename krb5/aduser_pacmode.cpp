#include "krb5/aduser.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

int getPacValidationMode()
{
    const std::string value = toLower(Props().get("krb5.pac.validation", "disabled"));
    if (value == "enabled")
        return 1;
    if (value == "enforced")
        return 2;
    return 0;
}

const char* pacValidationModeName(int mode)
{
    switch (mode) {
    case 0:
        return "disabled";
    case 1:
        return "enabled";
    case 2:
        return "enforced";
    default:
        return "unknown";
    }
}

}  // namespace vexo
