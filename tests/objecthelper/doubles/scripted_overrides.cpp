#include "tests/objecthelper/doubles/scripted_overrides.h"

#include "objecthelper/overrides.h"

namespace vexo {

namespace {

std::string alias(const std::map<std::string, std::string>& table, const std::string& name)
{
    const auto found = table.find(name);
    return found != table.end() ? found->second : name;
}

std::string aliasById(const std::map<uint32_t, std::string>& table, uint32_t id)
{
    const auto found = table.find(id);
    return found != table.end() ? found->second : std::string();
}

}  // namespace

std::string PasswdOverrideAlias(const std::string& name) { return alias(test::scriptedOverrides().passwd, name); }

std::string GroupOverrideAlias(const std::string& name) { return alias(test::scriptedOverrides().group, name); }

std::string PasswdOverrideAliasById(uint32_t id) { return aliasById(test::scriptedOverrides().passwdById, id); }

std::string GroupOverrideAliasById(uint32_t id) { return aliasById(test::scriptedOverrides().groupById, id); }

ADObjectList NssGetOverrideGroupsWithMembers()
{
    const ADObjectList& list = test::scriptedOverrides().groupsWithMembers;
    return list ? list : ADObjectList();
}

namespace test {

ScriptedOverrides& scriptedOverrides()
{
    static ScriptedOverrides overrides;
    return overrides;
}

}  // namespace test

}  // namespace vexo
