// Sessions and population over the agent double (installed as the
// process's agent), the domain-controller cache, the registered enumeration
// source double and its schemas.
#pragma once

#include <string>

#include "cache/cache_agent.h"
#include "cache/session_data.h"
#include "tests/cache/support/enumeration_double.h"
#include "tests/cache/support/paged_fixture.h"

namespace vexo::test {

inline constexpr const char* kPersonCategory = "CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test";
inline constexpr const char* kGroupCategory = "CN=Group,CN=Schema,CN=Configuration,DC=vexo,DC=test";

class SessionFixture : public PagedFixture {
protected:
    void SetUp() override
    {
        PagedFixture::SetUp();
        m_previousAgent = cacheAgent();
        setCacheAgent(&agent);
        source.cache = &dcCache();
        source.levels = {{1, &zone}};
        source.lastLevel = 1;
    }
    void TearDown() override
    {
        setCacheAgent(m_previousAgent);
        PagedFixture::TearDown();
    }

    // A cached user or group listed in its helper's index under its name.
    ADObject cacheEntry(bool group, const std::string& name, int n, const std::string& dn = {})
    {
        const std::string entryDN = dn.empty() ? "CN=" + name + ",CN=Users,DC=vexo,DC=test" : dn;
        const Guid guid(guidHex(group ? 0x9a : 0x9b, static_cast<unsigned char>(n)));
        ADObject object(guid.toExtendedDN() + ";" + entryDN);
        object["objectCategory"] = group ? kGroupCategory : kPersonCategory;
        object["_UnixName"] = name;
        dcCache().store(object);
        source.indexOf(group ? HelperKind::Group : HelperKind::User)[name] = guid;
        return dcCache().fetch(guid);
    }
    // The category's marker in the cache.
    ADObject marker(int type) { return dcCache().fetch(helpers.marker.peek(cacheCategoryName(type))); }

    FakeSource source;
    FakeSchema zone;

private:
    CacheAgent* m_previousAgent = nullptr;
};

}  // namespace vexo::test
