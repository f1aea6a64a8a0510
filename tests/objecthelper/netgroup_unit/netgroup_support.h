// What the netgroup unit tests share: the recording zone schema at level 1
// holding netgroup entries, and an agent whose group lookups by account
// answer from a table (no object cache: nothing is stored or indexed).
#pragma once

#include <string>
#include <vector>

#include "objecthelper/netgroupobjecthelper.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"

namespace vexo::test {

inline const char* const NETGROUP_GROUP_CATEGORY = "CN=Group,CN=Schema,CN=Configuration,DC=vexo,DC=test";

struct NetgroupWorld {
    NetgroupWorld() { agent.bindings["VEXO.TEST"] = nullptr; }

    // A netgroup entry of the zone as the cache holds it (parsed).
    ADObject entry(const std::string& name, const std::string& text)
    {
        ADObject made = RecordingKivSchema::entry("NisNetgroup", "ngr-" + name, name, text);
        level.schema->entries.push_back(made);
        return made;
    }
    // A directory group the account lookup finds under each of names.
    ADObject group(const std::vector<std::string>& names, const std::vector<std::string>& users,
                   const std::vector<std::string>& hosts)
    {
        ADObject made("CN=Admins,OU=corp,DC=vexo,DC=test");
        made["objectCategory"] = NETGROUP_GROUP_CATEGORY;
        made["sAMAccountName"] = names.front();
        made["_server"] = "dc1.vexo.test";
        made["_Members"] = ADValues(users.begin(), users.end());
        made["_Computers"] = ADValues(hosts.begin(), hosts.end());
        for (const std::string& name : names)
            agent.byAttr[name] = made;
        return made;
    }
    // How many account lookups asked for the name.
    int groupLookups(const std::string& name) const
    {
        int n = 0;
        for (const auto& search : agent.attrSearches)
            n += search.what == "Group:sAMAccountName=" + name ? 1 : 0;
        return n;
    }

    SchemaAtLevelOne level;
    TestHelperAgent agent{nullptr};
};

}  // namespace vexo::test
