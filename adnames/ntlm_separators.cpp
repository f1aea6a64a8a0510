#include "adnames/ntlm_separators.h"

#include "runtime/properties.h"

namespace vexo {

std::string getNtlmSeparators()
{
    static const char* const kDefault = "+/\\";
    std::string separators = Props().get("agentrix.ntlm.separators", "");
    if (separators.empty())
        separators = Props().get("auto.schema.separator", kDefault);
    if (separators.empty())
        separators = kDefault;
    return separators;
}

std::string getNtlmSeparator()
{
    return getNtlmSeparators().substr(0, 1);
}

}  // namespace vexo
