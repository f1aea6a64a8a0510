// What the override and PAM-rule tests share: a daemon-mode agent (or
// none), groups and users a lookup schema at level 1 answers as cached
// objects, override and PAM lists set inline for the test, and the
// override and name-service channels captured.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/nocachemode.h"
#include "objecthelper/group_membership_hooks.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/userlookup.h"
#include "tests/objecthelper/doubles/lookup_agent.h"
#include "tests/objecthelper/doubles/lookup_schema.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {

// Entries quoted for an inline list value, so that blanks and commas stay
// inside an entry.
inline std::string inlineList(const std::vector<std::string>& entries)
{
    std::string value;
    for (const std::string& entry : entries)
        value += (value.empty() ? "\"" : " \"") + entry + "\"";
    return value;
}

// The lookup agent whose searches by attribute fail while attrFailure is
// set (LDAPException with that text).
class OverrideAgent : public LookupAgent {
public:
    ADObject findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                        const std::string& attr, const std::string& value, const char* const* attrs,
                        const CacheOps& cacheOps) override
    {
        if (!attrFailure.empty())
            throw LDAPException(__FILE__, __LINE__, attrFailure, 81);
        return LookupAgent::findbyAttr(binding, gc, category, attr, value, attrs, cacheOps);
    }
    std::string attrFailure;
};

// The member refreshes asked for (group "_UnixName" and cache flags) while
// it lives, in place of the group helper's.
class RecordedRefreshes {
public:
    RecordedRefreshes() : m_saved(groupMembershipHooks().refreshGroupUsers)
    {
        refreshes().clear();
        groupMembershipHooks().refreshGroupUsers = &record;
    }
    ~RecordedRefreshes() { groupMembershipHooks().refreshGroupUsers = m_saved; }
    RecordedRefreshes(const RecordedRefreshes&) = delete;
    RecordedRefreshes& operator=(const RecordedRefreshes&) = delete;

    static std::vector<std::string>& refreshes()
    {
        static std::vector<std::string> made;
        return made;
    }

private:
    static bool record(ADObject& group, const CacheOps& cacheOps)
    {
        refreshes().push_back(entryValue(group, "_UnixName") + " " + std::to_string(cacheOps));
        return true;
    }
    bool (*m_saved)(ADObject&, const CacheOps&);
};

struct OverrideWorld {
    OverrideWorld() : binding(&agent, "VEXO.TEST", "127.0.0.1")
    {
        NoCacheMode::set();
        (void)UserObjectHelper::instance();
        // The group lookups of the rules come with the group helper.
        (void)GroupObjectHelper::instance();
        agent.setDCBinding(&binding);
        agent.cacheBinding = &binding;
        agent.started = true;
        agent.daemon = true;
        agent.bindings["vexo.test"] = &binding;
        agent.domain = "vexo.test";
    }

    // A group the lookups find by its Unix name.
    ADObject group(const std::string& name, const char* gid, const std::vector<std::string>& members = {},
                   bool withMembers = true)
    {
        ADObject object("CN=" + name + ",CN=Groups,DC=vexo,DC=test");
        object["_objectCategory"] = "Group";
        object["_UnixName"] = name;
        object["sAMAccountName"] = name;
        if (gid != nullptr)
            object["_Gid"] = gid;
        if (withMembers) {
            ADAttribute& list = object["_Members"];
            for (const std::string& member : members)
                list.add(member);
        }
        schema->byName[name] = object;
        return object;
    }
    // A directory user.
    static ADObject user(const std::string& name, const char* gid = "100")
    {
        ADObject object("CN=" + name + ",CN=Users,DC=vexo,DC=test");
        object["_objectCategory"] = "Person";
        object["sAMAccountName"] = name;
        object["_UnixName"] = name;
        object["_Uid"] = "1000";
        if (gid != nullptr)
            object["_Gid"] = gid;
        return object;
    }

    ScopedKey noSettingFiles{"kset.files.disabled", "yes"};
    ScopedKey nameServers{"dns.servers", "127.0.0.99"};
    // The user's groups are taken as they stand (no directory walk).
    ScopedKey noComputation{"agentrix.get.group.membership", "false"};
    ScopedKey passwdList{"nss.passwd.override", ""};
    ScopedKey groupList{"nss.group.override", ""};
    HelperDouble helpers;
    OverrideAgent agent;
    ScriptedCacheBinding binding;
    std::shared_ptr<LookupSchema> schema = std::make_shared<LookupSchema>();
    LevelOne level{schema};
};

}  // namespace vexo::test
