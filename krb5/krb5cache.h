// Credential-cache helpers shared across the system (channel
// "base.kerberos.krb5cache").
#pragma once

#include <string>

namespace vexo {

// Credential-cache type numbers.
enum CCacheType { CCACHE_FILE = 0, CCACHE_KCM = 1, CCACHE_MEMORY = 2 };

// CCACHE_KCM when "krb5.cache.type" is exactly "KCM", else CCACHE_FILE.
int getConfiguredCCacheType();

// Whether dir may hold users' cache files: examined without following
// links, it must be a real directory owned by root with every permission
// bit and the sticky bit set (like /tmp). Each finding is logged at DEBUG.
bool IsKrb5CCacheDirValid(const std::string& dir);

}  // namespace vexo
