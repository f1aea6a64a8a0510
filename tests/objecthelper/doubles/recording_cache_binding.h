// A caching binding whose directory is a recording script
// (tests/net/healing_script.h): reads take the caching binding's own path
// and reach the script's entries through the self-healing layer; every
// directory call is recorded in the script.
#pragma once

#include <memory>
#include <string>

#include "cache/adcachebind.h"
#include "cache/cache_agent.h"
#include "tests/net/healing_script.h"

namespace vexo::test {

class RecordingCacheBinding : public ADCacheBinding {
public:
    explicit RecordingCacheBinding(CacheAgent* agent, std::shared_ptr<Script> directory = std::make_shared<Script>())
        : ADCacheBinding(agent, "FILE:/nonexistent/heal.cache", "heal.test", "", "dc1.heal.test", false),
          script(std::move(directory))
    {
        setBinding(std::make_unique<HealingScriptBinding>(script, "heal.test", false, "dc1.heal.test"));
    }

    // The directory fetches made so far.
    std::size_t fetches() { return script->calls("fetch").size(); }

    std::shared_ptr<Script> script;
};

}  // namespace vexo::test
