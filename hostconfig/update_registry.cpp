// Serialised update requests per configuration file.
#include <memory>
#include <string>

#include "hostconfig/editor_log.h"
#include "hostconfig/ldap_conf.h"
#include "hostconfig/update_registry.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"

namespace vexo {

namespace {

using confedit::configLogger;

}  // namespace

ConfigUpdateRegistry::ConfigUpdateRegistry()
{
    auto slapd = std::make_shared<ConfigUpdateState>();
    slapd->update = applySlapdConf;
    states.emplace("slapd.conf", std::move(slapd));
}

ConfigUpdateRegistry& ConfigUpdateRegistry::instance()
{
    // Created once, under the guard of a function-local static.
    static ConfigUpdateRegistry registry;
    return registry;
}

std::shared_ptr<ConfigUpdateState> ConfigUpdateRegistry::find(const std::string& name) const
{
    const auto it = states.find(name);
    return it == states.end() ? nullptr : it->second;
}

int updateConfig(ConfigUpdateRegistry& registry, const std::string& name)
{
    if (name.empty()) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "empty config file name requested.");
        return -1;
    }
    VEXO_LOG(configLogger(), Logger::DEBUG, "updateConfig %s", name.c_str());
    if (!Props().getBool("agentrix.autoedit", true)) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Auto Edit is turned off, skip updating %s.", name.c_str());
        return 0;
    }
    const std::shared_ptr<ConfigUpdateState> state = registry.find(name);
    if (!state) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "invalid config file requested: %s", name.c_str());
        return -1;
    }
    Lock lock(state->mutex);
    if (state->updating > 0) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "config file %s is being updated, waiting.", name.c_str());
        // Wake-ups while an update still runs (another request's broadcast,
        // a spurious one) do not end the wait.
        while (state->updating > 0) {
            state->mutex.wait();
        }
        if (state->updated) {
            VEXO_LOG(configLogger(), Logger::DEBUG, "config file %s is already updated, done.", name.c_str());
            return 0;
        }
    }
    VEXO_LOG(configLogger(), Logger::DEBUG, "updating config file %s.", name.c_str());
    ++state->updating;
    const bool release = threadsExist();
    if (release) {
        lock.unLock();
    }
    int result = -1;
    try {
        result = state->update();
    } catch (...) {
        if (release) {
            lock.doLock();
        }
        state->updated = false;
        --state->updating;
        state->mutex.broadcast();
        throw;
    }
    if (release) {
        lock.doLock();
    }
    state->updated = result == 0;
    --state->updating;
    state->mutex.broadcast();
    return result;
}

}  // namespace vexo
