/*
 * Specialises the cached-object helper for copies read from the global catalog. Indexing and index
 * clearing run the shared code first and then repeat the step in the marker helper when the object
 * is a search marker, so the two sets of indexes stay in step. Expiry depends on the agent's
 * binding to the domain, and the zone extension hooks do nothing.
 */
#include "objecthelper/gc_object_helper.h"

#include <cstdio>

#include "binding/adhealingbind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/marker_object_helper.h"

namespace vexo {

namespace {

constexpr const char* MARKER_CATEGORY = "_marker";

// The handle is tested first, so a null object simply is not a marker.
bool isMarker(ADObject& object) { return object && object.getCategory() == MARKER_CATEGORY; }

}  // namespace

GCObjectHelper& GCObjectHelper::instance() { return helperSingleton<GCObjectHelper>(); }

int GCObjectHelper::getExpirationTime()
{
    // Its own key alone: the global catalog's copies outlive the domain's.
    return expireAgeOfSuffixAlone(".gc");
}

bool GCObjectHelper::expired(ADObject& object, const CacheOps& cacheOps)
{
    // While the domain cannot be reached the global catalog's copies are all
    // there is. Without an agent or its binding the plain rule holds.
    if (HelperAgent* agent = helperAgent()) {
        if (ADHealingBinding* binding = agent->agentDCBinding(); binding != nullptr && !binding->isHealthy())
            return false;
    }
    return ObjectHelper::expired(object, cacheOps);
}

void GCObjectHelper::index(ADObject& object)
{
    CachedObjectHelper::index(object);
    if (isMarker(object))
        MarkerObjectHelper::instance().index(object);
}

void GCObjectHelper::clearIndexes(ADObject& fresh, ADObject& old)
{
    CachedObjectHelper::clearIndexes(fresh, old);
    // The fresh copy decides whether this is a marker, but the entries dropped are those of the
    // old copy.
    if (isMarker(fresh))
        MarkerObjectHelper::instance().clearIndexes(old);
}

void GCObjectHelper::clearIndexes(ADObject& object)
{
    CachedObjectHelper::clearIndexes(object);
    if (isMarker(object))
        MarkerObjectHelper::instance().clearIndexes(object);
}

// Nothing is read or written here: both arguments go unused and the caller gets a default object.
ADObject GCObjectHelper::addExtendedObject(ADObject&, Binding&) { return ADObject(); }

ADObject GCObjectHelper::updateExtendedObject(ADObject&, Binding&) { return ADObject(); }

void GCObjectHelper::removeExtendedObject(ADObject&, Binding&) {}

ADObject GCObjectHelper::getVEXOData(ADObject&, Binding&) { return ADObject(); }

void GCObjectHelper::printIndexSizes()
{
    std::printf("GC:");
    CachedObjectHelper::printIndexSizes();
}

// The category is ignored, so users, groups and markers are all read with the same list.
const char* const* GCObjectHelper::getAttrList(const std::string&) { return minimalAttrList(); }

}  // namespace vexo
