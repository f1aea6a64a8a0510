// The characters that separate a domain from an account name in NTLM-style
// names ("DOMAIN+user", "DOMAIN\user").
#pragma once

#include <string>

namespace vexo {

// "agentrix.ntlm.separators", else "auto.schema.separator", else "+/\";
// never empty.
std::string getNtlmSeparators();
// The first of them, as a one-character text.
std::string getNtlmSeparator();

}  // namespace vexo
