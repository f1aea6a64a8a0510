// Helpers shared by the caching binding's sources.
#pragma once

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace vexo {

// Looked up once per thread: a cached read is cheap, a lookup by name is not.
inline const LoggerPtr& cacheBindLogger()
{
    static thread_local const LoggerPtr logger = getLogger("base.bind.cache");
    return logger;
}

inline bool cacheBindEnabled(int level)
{
    const LoggerPtr& logger = cacheBindLogger();
    return logger && logger->isLevelEnabled(level);
}

// The marker attribute that lists the GUIDs of a cached search's answers.
inline const std::string kSearchGuidList = "_searchGuidList";

// The widened attribute list of a call (calloc'd by the helpers), freed on
// every way out.
struct FreeAttrList {
    void operator()(const char** list) const noexcept { std::free(static_cast<void*>(list)); }
};
using OwnedAttrList = std::unique_ptr<const char*, FreeAttrList>;

// A failure of the directory: an LDAP, Kerberos or agent failure, or DNS
// being down.
inline bool isDirectoryFailure(const std::exception& error)
{
    return dynamic_cast<const ULKException*>(&error) != nullptr ||
           dynamic_cast<const DNSUnavailableException*>(&error) != nullptr;
}

// An LDAPException with that result code.
inline bool isLdapCode(const std::exception& error, int code)
{
    const auto* ldap = dynamic_cast<const LDAPException*>(&error);
    return ldap != nullptr && ldap->rc() == code;
}

// "no such object" (32).
inline bool isNoSuchObject(const std::exception& error) { return isLdapCode(error, 32); }
// A referral (10).
inline bool isLdapReferral(const std::exception& error) { return isLdapCode(error, 10); }

}  // namespace vexo

// A record of the caching binding's channel written under the operation's
// name.
#define CACHEBIND_LOG(level, function, ...)                                                        \
    do {                                                                                           \
        const ::vexo::LoggerPtr& cacheBindLog_ = ::vexo::cacheBindLogger();                        \
        if (cacheBindLog_ && cacheBindLog_->isLevelEnabled(level))                                 \
            cacheBindLog_->log((level), __FILE__, __LINE__, (function), __VA_ARGS__);              \
    } while (0)
