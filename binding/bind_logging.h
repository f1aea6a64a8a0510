// The log channels of the binding units.
#pragma once

#include "runtime/log.h"

namespace vexo::bind {

inline constexpr const char* kAdChannel = "base.bind.ad";
inline constexpr const char* kHealingChannel = "base.bind.healing";
inline constexpr const char* kLdapChannel = "base.bind.ldap";

inline LoggerPtr adLogger()
{
    return getLogger(kAdChannel);
}

// The same channel, looked up once per process.
inline const LoggerPtr& cachedAdLogger()
{
    static const LoggerPtr channel = getLogger(kAdChannel);
    return channel;
}

inline LoggerPtr healingLogger()
{
    return getLogger(kHealingChannel);
}

}  // namespace vexo::bind
