// The local-account helpers' rules until the local-account manager brings
// its own: a local user follows the user helper's rules, a local group the
// group helper's, and a profile becomes an object with a GUID made from its
// name. The user and group helpers are reached through their access, so
// that a program that links neither has only the base rules here.
#include <cstdint>

#include "adobject/entry_value.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/objecthelper.h"
#include "runtime/error_util.h"

namespace vexo {

namespace {

// Two FNV-1a passes with different offsets: the same name, the same GUID.
Guid nameGuid(const std::string& category, const std::string& name)
{
    const std::string text = category + ":" + name;
    GuidBytes bytes{};
    uint64_t halves[2] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
    for (uint64_t& hash : halves) {
        for (const unsigned char c : text) {
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
    }
    for (int i = 0; i < 16; ++i)
        bytes.b[i] = static_cast<uint8_t>(halves[i / 8] >> (8 * (i % 8)));
    return Guid(bytes);
}

void makeObject(ADObject& profile, const std::string& category)
{
    checkNullObject(profile);
    const std::string name = entryValue(profile, "_UnixName");
    if (name.empty())
        throw NotFoundException(__FILE__, __LINE__, "local account profile without a name", 0);
    profile.setGuid(nameGuid(category, name));
    profile["_dn"] = "CN=" + name + ",CN=VORANTIS LOCAL ACCOUNT";
    profile["_objectCategory"] = category;
    profile["_FakeObject"] = "TRUE";
}

ObjectHelper& userRules()
{
    const UserHelperAccess access = userHelperAccess();
    return access != nullptr ? access() : ObjectHelper::instance();
}

ObjectHelper& groupRules()
{
    const GroupHelperAccess access = groupHelperAccess();
    return access != nullptr ? access() : ObjectHelper::instance();
}

}  // namespace

bool LocalUserObjectHelper::hasRequiredAttrs(ADObject& object)
{
    return userRules().hasRequiredAttrs(object);
}

bool LocalUserObjectHelper::mergeInheritableAttrs(ADObject& object, ADObject& farther)
{
    return userRules().mergeInheritableAttrs(object, farther);
}

void LocalUserObjectHelper::makeLocalAccountObject(ADObject& profile) { makeObject(profile, "LocalUser"); }

bool LocalGroupObjectHelper::hasRequiredAttrs(ADObject& object)
{
    return groupRules().hasRequiredAttrs(object);
}

bool LocalGroupObjectHelper::mergeInheritableAttrs(ADObject& object, ADObject& farther)
{
    return groupRules().mergeInheritableAttrs(object, farther);
}

void LocalGroupObjectHelper::makeLocalAccountObject(ADObject& profile) { makeObject(profile, "LocalGroup"); }

}  // namespace vexo
