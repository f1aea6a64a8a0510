// The machine's Kerberos credential cache: what the host's own directory
// binds authenticate with.
#pragma once

#include <string>

namespace vexo {

// "FILE:" followed by "agentrix.krb5.ccache.file" (default
// "/etc/krb5.ccache"; an empty value counts as unset).
std::string getMachineCCacheName();

}  // namespace vexo
