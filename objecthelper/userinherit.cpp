// What a user inherits through the zone levels: each inheritable attribute
// comes from the nearest level that sets it, so a value already present is
// never replaced.
#include "adobject/entry_value.h"
#include "objecthelper/extattr.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

using objecthelper_detail::userLogger;

bool extendedInheritable() { return Props().getBool("aix.user.inherit.attrs", false); }

bool gecosInheritable() { return ZoneHierarchy::instance().gecosInheritable.load(std::memory_order_relaxed); }

// The line for each attribute the merge will take, before anything moves.
void traceTaken(ADObject& target, ADObject& source, const LoggerPtr& logger)
{
    const int depth = source.attributeExists("_depth", true) ? getIntAttr(source, "_depth", -1) : -1;
    auto trace = [&](const char* name) {
        if (source.attributeExists(name, true) && !target.attributeExists(name, true))
            VEXO_LOG(logger, Logger::TRACE, "Taking %s (%s) from depth %d", name, entryValue(source, name).c_str(),
                     depth);
    };
    for (const char* const* name = UserObjectHelper::unixAttrList(); *name != nullptr; ++name)
        trace(*name);
    if (gecosInheritable())
        trace("_GECOS");
}

bool inheritTable(ADObject& target, ADObject& source, const ExtAttrTable& table, const char* line)
{
    const LoggerPtr logger = userLogger();
    bool complete = true;
    for (const std::string& name : table.cacheNames()) {
        complete = preserveAttr(target, source, name) && complete;
        VEXO_LOG(logger, Logger::DEBUG, line, name.c_str());
    }
    return complete;
}

}  // namespace

bool UserObjectHelper::mergeInheritableAttrs(ADObject& object, ADObject& farther)
{
    const LoggerPtr logger = userLogger();
    if (logger && logger->isLevelEnabled(Logger::TRACE))
        traceTaken(object, farther, logger);
    bool complete = true;
    for (const char* const* name = unixAttrList(); *name != nullptr; ++name)
        complete = preserveAttr(object, farther, *name) && complete;
    if (gecosInheritable())
        complete = preserveAttr(object, farther, "_GECOS") && complete;
    if (extendedInheritable())
        complete = mergeExtendedAttr(object, farther) && complete;
    VEXO_LOG(logger, Logger::DEBUG, "mergeInheritableAttributes: VEXO_USERNAME for %s is %s",
             entryValue(object, "_dn").c_str(), entryValue(object, "_UnixName").c_str());
    return complete;
}

bool UserObjectHelper::mergeExtendedAttr(ADObject& object, ADObject& source)
{
    const bool aix = inheritTable(object, source, aixUserAttrTable(), "merged aix user extended attr %s");
    const bool hpux = inheritTable(object, source, hpuxUserAttrTable(), "merged hpux user extended attr %s");
    return aix && hpux;
}

void UserObjectHelper::removeInheritableAttrs(ADObject& object)
{
    for (const char* const* name = unixAttrList(); *name != nullptr; ++name)
        object.removeAttribute(*name);
    if (gecosInheritable())
        object.removeAttribute("_GECOS");
    if (extendedInheritable())
        removeExtendedAttrs(object);
}

void UserObjectHelper::removeExtendedAttrs(ADObject& object)
{
    for (const ExtAttrTable* table : {&aixUserAttrTable(), &hpuxUserAttrTable()}) {
        for (const std::string& name : table->cacheNames())
            object.removeAttribute(name);
    }
}

std::string UserObjectHelper::listMissingAttrs(ADObject& object)
{
    std::string missing;
    for (const char* const* name = unixAttrList(); *name != nullptr; ++name) {
        if (!object.attributeExists(*name, true))
            missing += std::string(" ") + *name;
    }
    return missing;
}

}  // namespace vexo
