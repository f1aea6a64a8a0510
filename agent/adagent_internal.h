// What the agent object's units share: their channels, the wiping of
// secret texts, the setting writer, the empty object handle, the SID text
// of an entry, the holder of a cloned Kerberos context, and the search and
// trust constants they use.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include "adobject/adobject.h"
#include "krb5/kerb_wrap.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "wire/sid.h"

namespace vexo::agent_detail {

inline const LoggerPtr& agentLogger()
{
    static const LoggerPtr logger = getLogger("base.adagent");
    return logger;
}

inline const LoggerPtr& domainInfoLogger()
{
    static const LoggerPtr logger = getLogger("base.adagent.domaininfo");
    return logger;
}

// Overwrites a secret before the text lets it go.
inline void wipe(std::string& text)
{
    for (char& c : text)
        c = '\0';
    text.clear();
}

// Saves a setting world-readable, queued for a retry when it fails, forced.
inline void save(const std::string& name, const std::string& value) { saveSetting(name, value, 1, 1, 1); }

inline ADObject noObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

// The entry's SID as text, "" without one.
inline std::string sidText(ADObject entry)
{
    const SID& sid = entry.getSID();
    return sid.isNull() ? std::string() : sid.toString();
}

struct ContextFree {
    void operator()(krb5_context context) const noexcept { krb5_free_context(context); }
};
// A clone of the agent's Kerberos context, freed with the holder.
using ClonedContext = std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree>;

// The LDAP subtree scope.
inline constexpr int kSubtree = 2;
// The code of a blocked request.
inline constexpr int kBlockedRc = 1036;
// Block messages are formatted into a 512-byte area.
inline constexpr std::size_t kMaxMessage = 511;
// Trust attribute bits.
inline constexpr int kForestTransitive = 0x8;
inline constexpr int kWithinForest = 0x20;

}  // namespace vexo::agent_detail
