// Update requests for named configuration files: requests from several
// threads at once lead to one update. Channel "util.configfiles".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/mutex.h"

namespace vexo {

struct ConfigUpdateState {
    // Guards the two counters below and is waited on.
    Mutex mutex;
    std::function<int()> update;
    // Updates of this file running now.
    int updating = 0;
    // The last update succeeded.
    bool updated = false;
};

class ConfigUpdateRegistry {
public:
    // The process-wide registry ("slapd.conf"), created on first use and
    // never changed afterwards.
    static ConfigUpdateRegistry& instance();
    // The state of the file, null when it is not registered.
    std::shared_ptr<ConfigUpdateState> find(const std::string& name) const;

private:
    ConfigUpdateRegistry();
    std::map<std::string, std::shared_ptr<ConfigUpdateState>> states;
};

// -1 for an empty or unknown name; 0 when auto-editing is off or another
// request's update succeeded; else the update function's value. A request
// that finds an update running waits for it to end.
int updateConfig(ConfigUpdateRegistry& registry, const std::string& name);

}  // namespace vexo
