// A zone schema for the group member walk, answering the zone extension
// objects of member values from a scripted directory:
// - RFC 2307 (the default): no separate extension objects; the members
//   themselves come back, users carrying "uidNumber" (type 1), groups
//   carrying "gidNumber" (type 4);
// - zone style (zoneStyle): separate extension objects whose "_ManagedBy"
//   names the member's DN, for the DNs listed in managed.
// checkAllowGroupRefresh answers allowRefresh, records the groups asked and
// runs onRefreshAsked.
// Every getExtensionObjects call is recorded (type, number of values) with
// the thread's expansion stack at that moment; onExtensionCall runs in it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "objecthelper/group_object_helper.h"
#include "tests/cache/support/directory_double.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "wire/dn.h"

namespace vexo::test {

class MemberExtSchema : public ScriptedSchema {
public:
    struct ExtensionCall {
        int type;
        std::size_t values;
        std::vector<std::string> stack;
    };

    explicit MemberExtSchema(std::shared_ptr<Directory> directory) : m_directory(std::move(directory)) {}

    ADObjectList getExtensionObjects(const std::vector<std::string>& values, ADCacheBinding*, CacheOps&,
                                     int type) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            calls.push_back({type, values.size(), GroupObjectHelper::expansionStack()});
        }
        if (onExtensionCall)
            onExtensionCall(type);
        if (failExtensions)
            throw LDAPException(__FILE__, __LINE__, "extension search failed", 1);
        ADObjectList found;
        for (const std::string& value : values) {
            const std::string dn = stripExtendedDN(value);
            ADObject entry = m_directory->entryOf(dn, "dc1.vexo.test");
            if (!entry)
                continue;
            if (zoneStyle) {
                if (managed.count(dn) == 0 || (type == 1) != entry.attributeExists("uidNumber", true))
                    continue;
                ADObject extension("CN=ext-" + firstRDNValue(dn) + ",CN=Zone,DC=vexo,DC=test");
                extension["_ManagedBy"] = dn;
                found->push_back(extension);
                continue;
            }
            if (entry.attributeExists(type == 1 ? "uidNumber" : "gidNumber", true))
                found->push_back(entry);
        }
        return found;
    }
    bool supportsExtensionObjects() override { return zoneStyle; }
    bool checkAllowGroupRefresh(ADObject& group) override
    {
        refreshAsked.push_back(entryValue(group, "_dn"));
        if (onRefreshAsked)
            onRefreshAsked();
        return allowRefresh;
    }

    std::vector<ExtensionCall> calls;
    std::function<void(int)> onExtensionCall;
    bool failExtensions = false;
    bool zoneStyle = false;
    std::set<std::string> managed;
    bool allowRefresh = false;
    std::vector<std::string> refreshAsked;
    std::function<void()> onRefreshAsked;

private:
    std::shared_ptr<Directory> m_directory;
    std::mutex m_mutex;
};

}  // namespace vexo::test
