// A zone schema that answers the Unix-identity and UPN lookups from tables,
// raises scripted failures and records each question ("id 1001", "name
// alice", "upn a@b").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "objecthelper/extschema.h"
#include "tests/objecthelper/doubles/scripted_schema.h"

namespace vexo::test {

class LookupSchema : public ScriptedSchema {
public:
    ADObject findByUnixID(uint32_t id, const std::string&, CacheOps&) override
    {
        return answer("id " + std::to_string(id), byId.count(id) ? byId[id] : none());
    }
    ADObject findByUnixName(const std::string& name, const std::string&, CacheOps&) override
    {
        return answer("name " + name, byName.count(name) ? byName[name] : none());
    }
    ADObject findByUPN(const std::string& upn, const std::string&, CacheOps&) override
    {
        return answer("upn " + upn, byUPN.count(upn) ? byUPN[upn] : none());
    }
    bool supportsUnixObjects() override { return unixObjects; }
    const std::string& getType() override { return type; }

    std::map<uint32_t, ADObject> byId;
    std::map<std::string, ADObject> byName;
    std::map<std::string, ADObject> byUPN;
    // Raised by every lookup while set.
    std::function<void()> failure;
    std::vector<std::string> questions;
    bool unixObjects = true;
    std::string type = "LOOKUP";

private:
    static ADObject none() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }
    ADObject answer(const std::string& question, ADObject object)
    {
        questions.push_back(question);
        if (failure)
            failure();
        return object;
    }
};

}  // namespace vexo::test
