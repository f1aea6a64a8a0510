// Process-wide state shared by the settings files and the data directory
// units (not a public interface).
#pragma once

#include <list>
#include <map>
#include <string>

#include "runtime/log.h"
#include "runtime/mutex.h"

namespace vexo::settings {

constexpr const char* kSystemDataDir = "/var/tolvenor/";
constexpr const char* kUserDataDir = "/tmp/";
constexpr const char* kSource = "util/setting";

struct CacheEntry {
    std::string value;
    int worldReadable = 0;
};

struct State {
    // Guards everything below (recursive).
    Mutex lock;
    std::map<std::string, CacheEntry> cache;
    std::list<std::string> pending;
    bool firstFlush = true;
    std::string dataDir = kSystemDataDir;
    // The precreate-area data directory already re-created by this process.
    std::string precreated;
};

// Never destroyed: settings may be used from static destructors.
State& state();
LoggerPtr logger();

}  // namespace vexo::settings
