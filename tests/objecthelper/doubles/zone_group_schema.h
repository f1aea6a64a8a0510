// A zone schema that answers extension-object questions from a table of
// group objects by SID text, records each batch of SIDs with its flags and
// type, and can raise a scripted failure; its type is settable.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/objecthelper/doubles/lookup_schema.h"

namespace vexo::test {

class ZoneGroupSchema : public LookupSchema {
public:
    ADObjectList getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding*, CacheOps& cacheOps,
                                     int extensionType) override
    {
        batches.push_back(sids);
        flags.push_back(cacheOps);
        types.push_back(extensionType);
        if (failure)
            failure();
        ADObjectList out;
        for (const std::string& sid : sids) {
            const auto found = bySid.find(sid);
            if (found != bySid.end())
                out->push_back(found->second);
        }
        return out;
    }
    bool supportsExtensionObjects() override { return separateExtensions; }

    std::map<std::string, ADObject> bySid;
    std::vector<std::vector<std::string>> batches;
    std::vector<CacheOps> flags;
    std::vector<int> types;
    bool separateExtensions = false;
};

}  // namespace vexo::test
