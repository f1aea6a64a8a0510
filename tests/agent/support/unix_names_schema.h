// A zone whose users the test names: the lookup by UNIX name answers the
// cached copy of a listed user (the entry the test gave on first use), the
// empty handle for any other name, and raises std::runtime_error for the
// name "boom" (a failure the lookups do not turn into "not found"); an
// enumeration of the zone's users lists them in name order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "adobject/adobject.h"
#include "cache/enumeration_source.h"
#include "cache/vexocache.h"
#include "objecthelper/zonehier.h"
#include "schema/kivschema.h"

namespace vexo::test {

class UnixNamesSchema : public KIVSchema {
public:
    explicit UnixNamesSchema(VexoCache& cache) : KIVSchema(7, "UNIXNAMES", "", 1), m_cache(cache) {}

    // A user of the zone: CN=name,CN=Users,DC=vexo,DC=test, the GUID of 32
    // guidDigit, UNIX name and account name; "uSNChanged" when usn is not
    // empty.
    ADObject& user(const std::string& name, char guidDigit, const std::string& usn)
    {
        ADObject entry("CN=" + name + ",CN=Users,DC=vexo,DC=test");
        entry.setGuid(Guid(std::string(32, guidDigit)));
        entry["objectCategory"] = "CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test";
        entry["sAMAccountName"] = name;
        entry["userPrincipalName"] = name + "@vexo.test";
        entry["_UnixName"] = name;
        if (!usn.empty())
            entry["uSNChanged"] = usn;
        return m_users[name] = entry;
    }

    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps&) override
    {
        if (name == "boom")
            throw std::runtime_error("lookup failed");
        const auto found = m_users.find(name);
        if (category != "Person" || found == m_users.end())
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return current(found->second);
    }

    // One user per call, then the null handle (and the next enumeration
    // starts again).
    ADObject nextItem(SessionData&, DSObjectType type) override
    {
        auto next = m_users.begin();
        std::advance(next, static_cast<std::ptrdiff_t>(std::min(m_enumerated, m_users.size())));
        if (type != DS_USER || next == m_users.end()) {
            m_enumerated = 0;
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        }
        ++m_enumerated;
        return current(next->second);
    }

private:
    ADObject current(ADObject& entry)
    {
        ADObject cached = m_cache.fetch(entry.getGuid());
        return cached && !isEmptyObject(cached) ? cached : entry.clone();
    }

    VexoCache& m_cache;
    std::map<std::string, ADObject> m_users;
    std::size_t m_enumerated = 0;
};

// The schema as the hierarchy's zone for a scope.
class ZoneInstalled {
public:
    explicit ZoneInstalled(std::shared_ptr<ExtSchema> schema)
    {
        ZoneHierarchy::instance().levels = {ZoneLevel{},
                                            ZoneLevel{ADObject("CN=zone,DC=vexo,DC=test"), std::move(schema)}};
    }
    ~ZoneInstalled() { ZoneHierarchy::instance().clear(); }
    ZoneInstalled(const ZoneInstalled&) = delete;
    ZoneInstalled& operator=(const ZoneInstalled&) = delete;
};

}  // namespace vexo::test
