// A zone schema of the NIS maps whose directory is a list kept by the test:
// every search records its filter and base and answers the list (or raises
// what the test set). Tests put it at level 1 of the zone hierarchy.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "schema/kivschema.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo::test {

class RecordingKivSchema : public KIVSchema {
public:
    RecordingKivSchema() : KIVSchema(2, "KIV", "CN=vexozone,CN=Zones,DC=vexolab,DC=test", 1) {}

    ADObjectList findListByFilter(const std::string& filter, const std::string& base, const char* const*,
                                  CacheOps&) override
    {
        filters.push_back(filter);
        bases.push_back(base);
        if (failure)
            failure();
        // A key search finds the entries of that key (any case), as the
        // directory does; other searches answer every entry.
        std::string key;
        const std::string term = "(description=";
        const std::size_t at = filter.find(term);
        if (at != std::string::npos) {
            const std::size_t end = filter.find(')', at);
            key = toLower(unescapeFilterValue(filter.substr(at + term.size(), end - at - term.size())));
        }
        ADObjectList list;
        for (const ADObject& entry : entries) {
            ADObject e = entry;
            if (key.empty() || !e || e.attributes().empty() || toLower(getStringAttr(e, "description", "")) == key)
                list->push_back(entry);
        }
        return list;
    }

    // An entry of the map as the cache holds it: the directory attributes,
    // then what the map's parser derived from the text.
    static ADObject entry(const std::string& category, const std::string& cn, const std::string& key,
                          const std::string& text)
    {
        static const std::map<std::string, std::pair<std::string, std::string>> maps{
            {"ipHost", {"hosts", "$VexoHostVersion1"}},       {"ieee802Device", {"ethers", "$VexoEtherVersion1"}},
            {"ipService", {"services", "$VexoServiceVersion1"}}, {"IpProtocol", {"protocols", "$VexoProtocolVersion1"}},
            {"oncRpc", {"rpc", "$VexoRpcVersion1"}},          {"ipNetwork", {"networks", "$VexoNetVersion1"}},
            {"IpNetmask", {"netmasks", "$VexoNetmaskVersion1"}}, {"NisNetgroup", {"netgroup", "$VexoNetgroupVersion1"}},
            {"SolarisAuditUser", {"audit_user", "$VexoAuUserVersion1"}},
            {"SolarisProfAttr", {"prof_attr", "$VexoProfAttrVersion1"}},
            {"SolarisExecAttr", {"exec_attr", "$VexoExecAttrVersion1"}},
            {"SolarisAuthAttr", {"auth_attr", "$VexoAuthAttrVersion1"}},
            {"SolarisUserAttr", {"user_attr", "$VexoUserAttrVersion1"}},
            {"BootableDevice", {"bootparams", "$VexoBootparamsVersion1"}},
            {"sunPrinter", {"printers", "$VexoPrinterVersion1"}},
            {"SolarisProject", {"project", "$VexoProjectVersion1"}},
            {"nisMailAlias", {"aliases", "$VexoAliasVersion1"}},
            {"automount", {"auto_home", "$VexoAutomountVersion1"}},
        };
        const auto& [container, marker] = maps.at(category);
        ADObject object;
        object["_dn"] = "CN=" + cn + ",CN=" + container + ",CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test";
        object["objectCategory"] = "CN=Class-Store,CN=Schema,CN=Configuration,DC=vexolab,DC=test";
        object["cn"] = cn;
        object["displayName"] = marker;
        if (!key.empty())
            object["description"] = key;
        if (!text.empty())
            object["adminDescription"] = text;
        KIVSchema loader(2, "KIV", "CN=vexozone,CN=Zones,DC=vexolab,DC=test", 1);
        loader.loadAttributes(object, object);
        return object;
    }

    std::vector<ADObject> entries;
    std::vector<std::string> filters;
    std::vector<std::string> bases;
    std::function<void()> failure;
};

}  // namespace vexo::test
