// The sandboxed local-account tests' world: an agent with a real object
// cache under the private /var/tolvenor and a caching binding for the
// search markers; local-user profiles; a body run in a sandbox.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/support/sandbox.h"

namespace vexo::test {

struct CacheWorld {
    CacheWorld()
    {
        ::mkdir("/var/tolvenor", 0755);
        NoCacheMode::reset();
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/test-zoneext.cache", 1);
        agent.dcCache = &cache;
        binding = std::make_unique<ScriptedCacheBinding>(&agent);
        agent.cacheBinding = binding.get();
        agent.started = true;
    }
    DBStore store;
    VexoCache cache{&store};
    TestHelperAgent agent{nullptr};
    std::unique_ptr<ScriptedCacheBinding> binding;
};

// A local user's profile: name and uid; complete adds gid, home, shell and
// the enabled state.
inline ADObject localUser(const std::string& name, int uid, bool complete)
{
    ADObject profile;
    profile["_UnixName"] = name;
    profile["_Uid"] = uid;
    if (complete) {
        profile["_Gid"] = uid;
        profile["_HomeDirectory"] = "/home/" + name;
        profile["_LoginShell"] = "/bin/sh";
        profile["_State"] = 1;
    }
    return profile;
}

inline void inSandbox(const std::function<void()>& body)
{
    Sandbox().run([&] {
        Props().put("kset.files.disabled", "true");
        body();
    });
}

}  // namespace vexo::test
