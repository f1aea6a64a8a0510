// An SFU zone over the directory in memory: SfuBinding records what an
// update writes ("update <dn> name=value|value ..." for the dirty directory
// attributes) and fails on script; SfuZone is an SFUSchema whose zone object
// is the one the test gives (read through the zone map, each read counted);
// SfuDomain ties a caching binding over the directory to an agent.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cache/adcachebind.h"
#include "cache/nocachemode.h"
#include "objecthelper/ad_object_helper.h"
#include "schema/sfuschema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/schema/support/zone_directory.h"

namespace vexo::test {

inline const std::string SFU_ZONE_DN = "CN=vx-sfuzone,CN=Zones,DC=vexolab,DC=test";
inline const std::string SFU_ZONE_GUID = "0a6e0000-0000-0000-0000-0000000005f0";

// The zone object with its packed values.
inline ADObject sfuZoneObject(const std::vector<std::string>& packed)
{
    return zoneEntry(SFU_ZONE_DN, SFU_ZONE_GUID, "_zone", "$VexoZoneVersion9", packed);
}

class SfuBinding : public ZoneBinding {
public:
    using ZoneBinding::ZoneBinding;
    void update(ADObject entry, int operation) override
    {
        std::string line = "update " + entry.getDN();
        for (const auto& [name, attribute] : entry.attributes()) {
            if (!attribute.m_dirty || name.empty() || name[0] == '_')
                continue;
            line += " " + name + "=";
            bool first = true;
            for (const std::string& value : attribute.m_values) {
                line += (first ? "" : "|") + value;
                first = false;
            }
        }
        writes.push_back(line);
        if (!failures.empty()) {
            const int code = failures.front();
            failures.erase(failures.begin());
            if (code != 0)
                throw LDAPException(__FILE__, __LINE__, "update : scripted " + std::to_string(code), code);
        }
        (void)operation;
    }
    std::vector<std::string> writes;
    // Codes of the next updates (0: success).
    std::vector<int> failures;
};

class SfuZone : public SFUSchema {
public:
    explicit SfuZone(const std::string& name = "SFU_3_0", ADObject zoneObject = ADObject(static_cast<ADObjectImpl*>(nullptr)))
        : SFUSchema(9, name, SFU_ZONE_DN, 1), zone(zoneObject)
    {
        setZoneGuid(SFU_ZONE_GUID, false);
    }
    ADObject getMyZoneObject() override
    {
        ++zoneReads;
        if (!zone)
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        ADObject read = zone.clone();
        applyZoneExtension(read);
        return read;
    }
    ADObject getZoneObject(Binding*, CacheOps&) override
    {
        if (!failure.empty())
            throw NotFoundException(__FILE__, __LINE__, failure, 0);
        return getMyZoneObject();
    }
    ADObject zone;
    std::string failure;
    std::atomic<int> zoneReads{0};
};

inline bool sfuHelpersLinked()
{
    (void)ADObjectHelper::instance();
    return true;
}

// A caching binding over the directory for domain, and the agent that
// joined VEXOLAB.TEST with it.
struct SfuDomain {
    bool wasNoCache = NoCacheMode::isSet();
    bool linked = sfuHelpersLinked();
    std::shared_ptr<ZoneDirectory> directory = std::make_shared<ZoneDirectory>();
    std::shared_ptr<ZoneDirectory> otherDirectory = std::make_shared<ZoneDirectory>();
    TestHelperAgent agent{nullptr};
    ADCacheBinding dc{&agent, "FILE:/nonexistent/dc.cache", "VEXOLAB.TEST", "", "", false};
    ADCacheBinding other{&agent, "FILE:/nonexistent/other.cache", "OTHER.EXAMPLE", "", "", false};

    SfuDomain()
    {
        dc.setBinding(std::make_unique<ZoneBinding>(directory, "VEXOLAB.TEST", false));
        other.setBinding(std::make_unique<ZoneBinding>(otherDirectory, "OTHER.EXAMPLE", false));
        agent.cacheBinding = &dc;
        agent.domain = "VEXOLAB.TEST";
        agent.bindings["other.example"] = &other;
    }
    ~SfuDomain()
    {
        if (!wasNoCache)
            NoCacheMode::reset();
    }
};

// A user or group entry of the directory with its attributes (name=value).
inline ADObject sfuEntry(const std::string& name, const std::string& category,
                         const std::vector<std::pair<std::string, std::string>>& values = {})
{
    ADObject object = zoneEntry("CN=" + name + ",OU=vexo,DC=vexolab,DC=test", "", category, "");
    object["sAMAccountName"] = name;
    for (const auto& [attribute, value] : values)
        object[attribute].add(value);
    std::vector<std::string> names;
    for (const auto& [attribute, value] : object.attributes())
        names.push_back(attribute);
    for (const std::string& attribute : names)
        object[attribute].m_dirty = false;
    return object;
}

}  // namespace vexo::test
