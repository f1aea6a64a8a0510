// The helper of the hosts map ("ipHost" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class HostObjectHelper : public NisMapHelperOf<HostObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "ipHost";
    static constexpr const char* MAP_NAME = "host";
    static constexpr int EXTENSION_TYPE = 10;
    static constexpr bool CASE_SENSITIVE = false;
    static constexpr const char* CUSTOM_CATEGORY = "host";

    ~HostObjectHelper() override = default;
    // The entry whose canonical name, else an alias, is name.
    ADObject findHostByName(const std::string& name, const CacheOps& cacheOps);
    // The entry of an IPv4 or IPv6 address text; IPv6 compared in canonical
    // form, so differently written forms of one address find it.
    ADObject findHostByAddr(const std::string& address, const CacheOps& cacheOps);
    // The search key of a canonical IPv6 text: '*' before every group after
    // the first of at most three characters ('fe80::1' -> 'fe80:*:*1').
    static std::string wildcardKey(const std::string& canonical);
};

}  // namespace vexo
