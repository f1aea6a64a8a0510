// The helper of directory computer objects: a user helper (category
// "Person", the "uid" and "uname" indexes) with ".computer" ages, the
// computer's zone extension, its attribute list, lookups by name and SID, and
// the zone container above a computer's extension object.
#pragma once

#include <string>
#include <vector>

#include "objecthelper/user_object_helper.h"

class ADCacheBinding;

namespace vexo {

class ComputerObjectHelper : public UserObjectHelper {
public:
    static ComputerObjectHelper& instance();

    int getExpirationTime() override;
    int getRefreshTime() override;
    // Negative entries are left alone; otherwise the zone profile with
    // "_ExtensionsFilter" 2, the base preparation, then the user's (whose
    // LDAPException 32 is ignored).
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    // The computer's extension in its zone ("_ZoneGuid"); BadDataException
    // when the joined zone is another; an empty handle without "_ZoneGuid".
    ADObject addExtendedObject(ADObject& object, Binding& binding) override;

    // The computer by sAMAccountName (index, then the agent); with cacheOps
    // 0x1 and 0x2 a miss is stored as a negative entry. Empty when not
    // found or without an agent.
    ADObject findComputerByName(const std::string& name, CacheOps& cacheOps);
    // The computers of the texts that are SIDs (others are skipped).
    static ADObjectList getComputerObjects(const std::vector<std::string>& sids, ADCacheBinding& binding);
    // The search filter getComputerObjects asks with.
    static std::string computerFilter(const std::vector<std::string>& sids);
    // The zone object above an extension object ("$VexoZoneVersion" display
    // name) with its "_ZoneGuid"; ZoneNotFoundException at the top.
    static ADObject getZoneContainer(ADObject& extension, Binding& binding);

    // The joined zone's schema operations of the same name.
    // The empty handle when the joined zone has no schema.
    static ADObject packVEXOData4Target(ADObject& object);
    static void updateSecDesc4Extension(Binding& binding, ADObject& computer, ADObject& extension);
    static void loadTargetAttributes(ADObject& object);

    // UserObjectHelper::userOrComputerAttrList itself.
    static const char* const* attrList();
    // The base list, sixteen computer names, the custom "computer" names;
    // built once.
    static const char* const* computerAttrList();
};

}  // namespace vexo
