// The process-wide switch that takes the directory cache out of service:
// set by configuration ("agentrix.cache.disable") when an agent is made,
// and by the cache itself after a cache or index file failed. Everything
// that would read or write a cache or index file asks it first.
#pragma once

#include "runtime/mutex.h"

namespace vexo {

class NoCacheMode {
public:
    NoCacheMode() noexcept = default;
    virtual ~NoCacheMode();
    NoCacheMode(const NoCacheMode&) = delete;
    NoCacheMode& operator=(const NoCacheMode&) = delete;

    // Switches the cache off; WARN "Disabling the agent directory cache"
    // on every call.
    static void set();
    // Takes the configured state: "true", "yes" or "1" (any case) switch the
    // cache off, anything else (absent too) on; INFO when the state changed.
    static void reset();
    static bool isSet();

private:
    Mutex m_mutex;
    bool m_disabled = false;
};

}  // namespace vexo
