// The answer cache's map and mutex, shared by the cache units only.
#pragma once

#include "net/dnscache.h"
#include "runtime/mutex.h"

#include <map>
#include <string>

namespace vexo::dnscache {

struct CacheState {
    // Recursive: a reload's freshness test and the reads may nest.
    Mutex mutex;
    std::map<std::string, DnsCacheRecordPtr> entries;
};

// The process-wide state, built on first use and never destroyed.
CacheState& state();

// Mark + lower-cased name.
std::string cacheKey(const char* mark, const std::string& name);

// Whole seconds since the entry was written, on the network clock.
int64_t ageOf(const DnsCacheRecord& record);

}  // namespace vexo::dnscache
