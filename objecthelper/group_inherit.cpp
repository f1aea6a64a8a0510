// A group's Unix identity taken level by level from the zone hierarchy,
// nearest level first: what a nearer level set stays.
// Channel "base.objecthelper.group".
#include <string>

#include "adobject/entry_value.h"
#include "objecthelper/extattr.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_loggers.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

const char* const INHERITED[] = {"_UnixName", "_Gid", "_Required"};
const char* const REMOVED[] = {"_UnixName",      "_Gid",          "_UnixnameOver", "_MembershipOver",
                               "_OverriddenName", "_OverriddenId"};

constexpr const char* AIX_INHERIT_KEY = "aix.group.inherit.attrs";

using objecthelper_detail::groupLogger;

// Read on every call: a changed setting applies to the next pass.
bool aixInherited() { return Props().getBool(AIX_INHERIT_KEY, false); }

// Copies the farther level's values when object has none; false when
// neither has a value.
bool inherit(ADObject& object, ADObject& farther, const std::string& name)
{
    if (object.attributeExists(name, true))
        return true;
    if (!farther.attributeExists(name, true))
        return false;
    object[name] = farther[name].m_values;
    return true;
}

}  // namespace

bool GroupObjectHelper::mergeInheritableAttrs(ADObject& object, ADObject& farther)
{
    const LoggerPtr logger = groupLogger();
    if (logger && logger->isLevelEnabled(Logger::TRACE)) {
        const int depth = farther.attributeExists("_depth", true) ? farther["_depth"].toInt() : -1;
        for (const char* name : INHERITED) {
            if (farther.attributeExists(name, true) && !object.attributeExists(name, true))
                VEXO_LOG(logger, Logger::TRACE, "Taking %s (%s) from depth %d", name,
                         entryValue(farther, name).c_str(), depth);
        }
    }
    bool complete = true;
    for (const char* name : INHERITED)
        complete = inherit(object, farther, name) && complete;
    if (aixInherited())
        complete = mergeAixExtendedAttr(object, farther) && complete;
    return complete;
}

bool GroupObjectHelper::mergeAixExtendedAttr(ADObject& object, ADObject& farther)
{
    const LoggerPtr logger = groupLogger();
    bool complete = true;
    for (const std::string& name : aixGroupAttrTable().cacheNames()) {
        complete = inherit(object, farther, name) && complete;
        VEXO_LOG(logger, Logger::DEBUG, "merged aix group extended attr %s", name.c_str());
    }
    return complete;
}

void GroupObjectHelper::removeInheritableAttrs(ADObject& object)
{
    for (const char* name : REMOVED)
        object.removeAttribute(name);
    if (aixInherited())
        removeAixExtendedAttrs(object);
}

void GroupObjectHelper::removeAixExtendedAttrs(ADObject& object)
{
    for (const std::string& name : aixGroupAttrTable().cacheNames())
        object.removeAttribute(name);
}

}  // namespace vexo
