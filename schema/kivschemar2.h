// The schema of RFC 2307 zones: standard zones whose user and group
// extension objects also carry the posix attributes themselves (uid,
// uidNumber, gidNumber, unixHomeDirectory, loginShell, gecos) and the class
// posixAccount or posixGroup. Everything but the markers, the user and
// group tables, the extension objects' attribute list and the three
// operations below is the standard zone's.
#pragma once

#include <string>

#include "schema/kivschema.h"

namespace vexo {

class KIVSchemaR2 : public KIVSchema {
public:
    // Markers by zone version (5 or less: computer 2, user and group 3; 6 or
    // more: computer 3, user and group 5), the zone markers 3, 5 and 7, and
    // the posix rows in the user, group and local tables.
    KIVSchemaR2(int zoneVersion, std::string zoneDN, int zoneLevel);
    ~KIVSchemaR2() override;

    // The standard zone's extension object; a user's also of class
    // "posixAccount", a group's "posixGroup" (the class left clean, so an
    // update does not send it).
    ADObject makeExtendedObject(ADObject& target, Binding* binding) override;
    // "Person": uidNumber, "Group": gidNumber (a negative id matched in both
    // forms); other categories as the standard zone.
    std::string getUnixIdFilter(uint32_t id, const std::string& category, Binding* binding) override;
    // "Person": by uid; other categories as the standard zone.
    std::string getUnixNameFilter(const std::string& name, const std::string& category, Binding* binding) override;
};

}  // namespace vexo
