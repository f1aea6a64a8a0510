// The helper of the ethers map ("ieee802Device" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class EtherObjectHelper : public NisMapHelperOf<EtherObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "ieee802Device";
    static constexpr const char* MAP_NAME = "ether";
    static constexpr int EXTENSION_TYPE = 13;
    static constexpr bool CASE_SENSITIVE = false;
    static constexpr const char* CUSTOM_CATEGORY = "ether";

    ~EtherObjectHelper() override = default;
    ADObject findEtherByName(const std::string& name, const CacheOps& cacheOps);
    // The entry of an Ethernet address: the full form (17 characters or more)
    // exactly as written, a short form by value. BadDataException "Invalid
    // ethers address - %s" (code: the groups found) for a short form
    // without six groups.
    ADObject findEtherByAddr(const std::string& address, const CacheOps& cacheOps);
    // The search key of a short address: '*' before every one-character
    // group; BadDataException as findEtherByAddr without six groups.
    static std::string wildcardKey(const std::string& address);
    // Both texts hold six groups that read as the same hexadecimal numbers
    // below 256.
    static bool sameAddress(const std::string& a, const std::string& b);
};

}  // namespace vexo
