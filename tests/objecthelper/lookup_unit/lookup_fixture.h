// What the lookup tests share: caching off for the program (no index file
// outside a sandbox), an agent with a caching binding for negative entries,
// a lookup schema at level 1, scripted override files, and a helper of a
// category whose id and name indexes are tables.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "objecthelper/guidindex.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/userlookup.h"
#include "tests/objecthelper/doubles/lookup_agent.h"
#include "tests/objecthelper/doubles/lookup_schema.h"
#include "tests/objecthelper/doubles/scripted_overrides.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {

// A helper whose IDLookUp answers from tables.
class TableHelper : public ObjectHelper, public IDLookUp {
public:
    explicit TableHelper(const std::string& category) : ObjectHelper(category) {}
    IDLookUp* getIDLookUp() override { return withLookUp ? this : nullptr; }
    bool isUnixNameKey(const std::string&) override { return true; }
    Guid indexOfId(uint32_t id) override { return ids.count(id) ? ids[id] : Guid(); }
    Guid indexOf(const std::string& name) override { return names.count(name) ? names[name] : Guid(); }

    std::map<uint32_t, Guid> ids;
    std::map<std::string, Guid> names;
    bool withLookUp = true;

protected:
    GuidIndex& idIndex() override { throw std::logic_error("no id index"); }
    GuidIndex& nameIndex() override { throw std::logic_error("no name index"); }
};

struct LookupScope {
    LookupScope() : binding(&agent, "VEXO.TEST", "127.0.0.1")
    {
        scriptedOverrides().reset();
        // The user helper (and with it the lookup by AD name) is part of
        // the program.
        (void)UserObjectHelper::instance();
        agent.setDCBinding(&binding);
        agent.cacheBinding = &binding;
        agent.started = true;
        agent.bindings["vexo.test"] = &binding;
    }
    ~LookupScope() { scriptedOverrides().reset(); }

    // A cached object the agent answers for the GUID.
    ADObject cache(const Guid& guid, ADObject object)
    {
        object.setGuid(guid);
        agent.objects["<GUID=" + guid.toHex() + ">"] = object;
        return object;
    }

    // Nothing the lookups do may leave a setting file on the host, and a
    // read that reaches for a directory asks no name server but loopback.
    ScopedKey noSettingFiles{"kset.files.disabled", "yes"};
    ScopedKey nameServers{"dns.servers", "127.0.0.99"};
    HelperDouble helpers;
    LookupAgent agent;
    ScriptedCacheBinding binding;
    std::shared_ptr<LookupSchema> schema = std::make_shared<LookupSchema>();
    LevelOne level{schema};
};

inline ADObject unixUser(const char* name, const char* uid)
{
    return userWith({{"_dn", "CN=x,DC=vexo,DC=test"}, {"_UnixName", name}, {"_Uid", uid}});
}

inline Guid guidOf(int n)
{
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", n);
    return Guid(std::string("<GUID=") + hex + ">");
}

// An exception the directory raises when it cannot be reached / for a
// request it refuses.
inline void serverDown() { throw LDAPException(__FILE__, __LINE__, "server down", -1); }
inline void timeLimit() { throw LDAPException(__FILE__, __LINE__, "time limit exceeded", 3); }

}  // namespace vexo::test
