// The exec_attr lookups: entries of a profile, policy and type, by name, by
// id or both. An id without entries is retried with its next more general
// form ('/usr/bin/ls', '/usr/bin/*', "*" for commands; "*;*;*;*;*" for
// actions), so the most specific id that has entries answers.
#include "objecthelper/execattrobjecthelper.h"

namespace vexo {

namespace {

// The entries of key (empty: every profile) for the conditions, the id
// condition generalised while nothing is found: three searches at most.
ADObjectList searchGeneralised(ExecAttrObjectHelper& helper, const std::string& key, const std::string& id,
                               const std::string& policy, const std::string& type, const CacheOps& cacheOps)
{
    NssKeyValues conditions{{"_execAttrPolicy", policy}, {"_execAttrType", type}, {"_execAttrId", id}};
    for (;;) {
        ADObjectList found = helper.findNSSObjectsByKeyValue(key, conditions, cacheOps);
        if (found && !found->empty())
            return found;
        std::string current = conditions["_execAttrId"];
        const std::string general = ExecAttrObjectHelper::normalizeKey(current, type);
        if (general.empty())
            return ADObjectList();
        conditions["_execAttrId"] = general;
    }
}

}  // namespace

std::string ExecAttrObjectHelper::normalizeKey(std::string& id, const std::string& type)
{
    if (id.empty() || type.empty())
        return std::string();
    if (type == "act") {
        const char* const anyAction = "*;*;*;*;*";
        return id == anyAction ? std::string() : std::string(anyAction);
    }
    if (type != "cmd")
        return std::string();
    const std::size_t slash = id.rfind('/');
    if (slash == std::string::npos || slash + 1 == id.size())
        return std::string();
    if (id[slash + 1] == '*')
        return "*";
    id.erase(slash + 1);
    return id + "*";
}

ADObjectList ExecAttrObjectHelper::findByName(const std::string& name, const std::string& policy,
                                              const std::string& type, const CacheOps& cacheOps)
{
    if (policy.empty() || name.empty())
        return ADObjectList();
    ADObjectList found =
        findNSSObjectsByKeyValue(name, NssKeyValues{{"_execAttrPolicy", policy}, {"_execAttrType", type}}, cacheOps);
    return found ? found : ADObjectList();
}

ADObjectList ExecAttrObjectHelper::findByNameAndId(const std::string& name, const std::string& id,
                                                   const std::string& policy, const std::string& type,
                                                   const CacheOps& cacheOps)
{
    if (policy.empty() || id.empty() || name.empty())
        return ADObjectList();
    return searchGeneralised(*this, name, id, policy, type, cacheOps);
}

ADObjectList ExecAttrObjectHelper::findById(const std::string& id, const std::string& policy,
                                            const std::string& type, const CacheOps& cacheOps)
{
    if (policy.empty() || id.empty())
        return ADObjectList();
    return searchGeneralised(*this, std::string(), id, policy, type, cacheOps);
}

}  // namespace vexo
