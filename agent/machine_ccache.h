// The machine's credential cache made ready for a directory bind: it sits
// in the agent component because it needs the Active Directory binding,
// which is above the Kerberos component. The cache's name alone is
// getMachineCCacheName (krb5/machine_ccache.h).
#pragma once

#include <string>

namespace vexo {

// The name of the machine cache ("FILE:" + "agentrix.krb5.ccache.file")
// once it holds a valid TGT. When it holds none, fresh machine credentials
// (one day) from the machine keytab are stored there and a binding to the
// joined domain (the setting "domain") connects once on them. Raises what
// reading the setting, the machine credentials, the cache writes and the
// binding raise.
std::string getMachineCCache();

}  // namespace vexo
