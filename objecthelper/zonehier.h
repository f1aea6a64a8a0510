// The zones the host belongs to, nearest first, each with its schema. Until
// the zone code lands the hierarchy is never loaded: asking for the joined
// zone's schema (level 1) on an empty hierarchy gives a level without a zone
// object and with NullSchema, the answer of a host that is in no zone.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/extschema.h"
#include "runtime/mutex.h"

class Binding;

namespace vexo {


struct ZoneLevel {
    ADObject zone{static_cast<ADObjectImpl*>(nullptr)};
    std::shared_ptr<ExtSchema> schema;
};

class ZoneHierarchy {
public:
    // Created on first use; lives to process exit.
    static ZoneHierarchy& instance();

    // The schema of a level (1: the joined zone). Level 1 of an empty
    // hierarchy is made as {no zone, NullSchema}; any other level that is
    // not there raises SystemException "Cannot load parent zones".
    std::shared_ptr<ExtSchema> getSchema(int level, Binding& binding);
    // The level (1...) that holds the schema; -1 when none does.
    int getZoneLevel(const ExtSchema* schema);

    // levels[0] is level 1. Read and changed under mutex.
    std::vector<ZoneLevel> levels;
    std::string baseZone;
    std::string computerZone;
    ADObject computerObject{static_cast<ADObjectImpl*>(nullptr)};
    bool hierarchical = false;
    bool loaded = false;
    // "_GECOS" is inherited from farther zones (set at the hierarchy's load).
    std::atomic<bool> gecosInheritable{false};
    Mutex mutex;
};

}  // namespace vexo
