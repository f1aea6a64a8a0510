// Users the real user lookups find: each one is stored in the agent's
// directory cache, which indexes it by Unix name, uid and SAM key, and each
// known absence is the negative entry the agent's caching binding stores
// (storeNegative). The joined zone's schema (level 1) holds Unix users and
// finds none itself, so a lookup answers from the cache or not at all.
//
// The indexes are files under "/var/tolvenor": use it in a sandbox. While it
// lives the agent is the lookups' agent (even one that is not the process's
// ADAgent::instance), its cache, domain binding and start-up flag are those
// of the test, and memberships registered here answer userInGroups; the
// destructor puts back what was there. Make the process's agent
// (ADAgent::instance(true)) before, if at all: making it installs it as the
// lookups' agent in place of this one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/adagent.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/string_util.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "wire/guid.h"

namespace vexo::test {

class CachedUsers {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // The lookups' agent is agent, else one of its own (then
    // ADAgent::instance stays what it is).
    explicit CachedUsers(ADAgent* agent = nullptr, const std::string& domain = "VEXOLAB.TEST")
        : m_own(agent != nullptr ? nullptr : std::make_unique<ADAgent>(false)),
          m_agent(agent != nullptr ? *agent : *m_own),
          m_cacheWas(m_agent.dcCache),
          m_bindingWas(m_agent.dcBinding),
          m_startedWas(m_agent.started.load())
    {
        ::mkdir("/var/tolvenor", 0755);
        NoCacheMode::reset();
        m_cache.setObjectHelper(&ADObjectHelper::instance());
        m_cache.open("/var/tolvenor/test-users.cache", 1);
        if (m_cache.isDisabled())
            throw std::runtime_error("the users' cache did not open (no writable /var/tolvenor?)");
        m_agent.dcCache = &m_cache;
        // Made after the cache is in place: the binding stores into it.
        m_binding = std::make_unique<ScriptedCacheBinding>(&m_agent, domain);
        m_agent.dcBinding = m_binding.get();
        m_agent.started = true;
        setHelperAgent(&m_agent);
        current() = this;
        m_validationWas = setUserGroupValidation(&CachedUsers::validate);
    }
    ~CachedUsers()
    {
        setUserGroupValidation(m_validationWas);
        current() = nullptr;
        setHelperAgent(m_helperAgentWas);
        m_agent.dcBinding = m_bindingWas;
        m_agent.dcCache = m_cacheWas;
        m_agent.started = m_startedWas;
        m_binding.reset();
    }
    CachedUsers(const CachedUsers&) = delete;
    CachedUsers& operator=(const CachedUsers&) = delete;

    // A user with these cache attributes ("_UnixName", "_Uid",
    // "sAMAccountName", "_dn", ...); without "_dn" it is
    // "CN=<_UnixName>,CN=Users,DC=vexolab,DC=test". Answers the stored copy.
    ADObject add(const Attributes& attributes)
    {
        ADObject user;
        user["_objectCategory"] = "Person";
        for (const auto& [name, value] : attributes)
            user[name] = value;
        if (!user.attributeExists("_dn", true))
            user["_dn"] = "CN=" + getStringAttr(user, "_UnixName", "user") + ",CN=Users,DC=vexolab,DC=test";
        user.setGuid(nextGuid());
        m_cache.store(user);
        return user;
    }
    // The Unix name / uid is known to have no user.
    void addNegativeName(const std::string& name) { m_binding->storeNegative("Person", "_UnixName", name); }
    void addNegativeUid(uid_t uid)
    {
        m_binding->storeNegative("Person", "_Uid", toDecimalString(static_cast<uint32_t>(uid)));
    }

    // userInGroups answers true for the user of this Unix name and group.
    void addMember(const std::string& unixName, const std::string& group) { m_groups[unixName].insert(group); }
    // The name kind of the last membership question (-1: none asked).
    int lastNameKind() const { return m_lastKind; }

    VexoCache& cache() { return m_cache; }

private:
    static CachedUsers*& current()
    {
        static CachedUsers* users = nullptr;
        return users;
    }
    static bool validate(ADObject& user, const std::vector<std::string>& groups, int nameKind, int)
    {
        CachedUsers* users = current();
        if (users == nullptr)
            return false;
        users->m_lastKind = nameKind;
        const auto found = users->m_groups.find(getStringAttr(user, "_UnixName", ""));
        if (found == users->m_groups.end())
            return false;
        for (const std::string& group : groups) {
            if (found->second.count(group) != 0)
                return true;
        }
        return false;
    }

    Guid nextGuid()
    {
        char hex[33];
        std::snprintf(hex, sizeof hex, "0c0de0000000000000000000%08x", ++m_count);
        return Guid(std::string(hex));
    }

    std::unique_ptr<ADAgent> m_own;
    ADAgent& m_agent;
    HelperAgent* m_helperAgentWas = helperAgent();
    UserGroupValidation m_validationWas = nullptr;
    std::map<std::string, std::set<std::string>> m_groups;
    int m_lastKind = -1;
    VexoCache* m_cacheWas;
    ADCacheBinding* m_bindingWas;
    bool m_startedWas;
    DBStore m_store;
    VexoCache m_cache{&m_store};
    std::unique_ptr<ScriptedCacheBinding> m_binding;
    std::shared_ptr<ScriptedSchema> m_schema = std::make_shared<ScriptedSchema>();
    ScopedSchemaLevel m_level{m_schema};
    unsigned m_count = 0;
};

}  // namespace vexo::test
