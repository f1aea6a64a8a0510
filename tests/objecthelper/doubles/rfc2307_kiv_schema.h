// A standard zone's schema whose users and groups are those of an RFC 2307
// zone: the NIS maps (netgroups included) as KIVSchema has them, users and
// groups as the RFC 2307 preset of the scripted schema finds and extends
// them. One schema at level 1 so serves a zone's netgroup entries and the
// directory groups they name.
#pragma once

#include <string>
#include <vector>

#include "schema/kivschema.h"
#include "schema/kivschema_maps.h"
#include "tests/objecthelper/doubles/scripted_schema.h"

namespace vexo::test {

class Rfc2307KivSchema : public KIVSchema {
public:
    explicit Rfc2307KivSchema(const std::string& zoneDN) : KIVSchema(2, "Dynamic_Schema_2_0", zoneDN, 1)
    {
        unix.rfc2307();
        unix.groupNames = {"gidNumber"};
        unix.userNames = {"uid", "uidNumber", "gidNumber", "loginShell", "unixHomeDirectory", "gecos"};
    }

    bool supportsUnixObjects() override { return true; }
    void addAttributes(const std::string& category, std::vector<const char*>& list) override
    {
        KIVSchema::addAttributes(category, list);
        unix.addAttributes(category, list);
    }
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override
    {
        if (isNisMap(object))
            return KIVSchema::fetchExtension(object, binding, cacheOps);
        return unix.fetchExtension(object, binding, cacheOps);
    }
    void loadAttributes(ADObject& extension, ADObject& target) override
    {
        if (isNisMap(target))
            KIVSchema::loadAttributes(extension, target);
        else
            unix.loadAttributes(extension, target);
    }
    ADObject findByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps) override
    {
        return unix.findByUnixID(id, category, cacheOps);
    }
    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps) override
    {
        if (nisMapRow(category) != nullptr)
            return KIVSchema::findByUnixName(name, category, cacheOps);
        return unix.findByUnixName(name, category, cacheOps);
    }
    ADObjectList getExtensionObjects(const std::vector<std::string>& values, ADCacheBinding* binding,
                                     CacheOps& cacheOps, int type) override
    {
        return unix.getExtensionObjects(values, binding, cacheOps, type);
    }
    bool supportsExtensionObjects() override { return unix.supportsExtensionObjects(); }

    ScriptedSchema unix;

private:
    static bool isNisMap(ADObject& object) { return object && nisMapRow(object.getCategory()) != nullptr; }
};

}  // namespace vexo::test
