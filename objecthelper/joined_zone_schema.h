// The schema of the joined zone, which the NIS-map helpers search.
#pragma once

#include <memory>

#include "objecthelper/extschema.h"
#include "objecthelper/zonehier.h"

namespace vexo::objecthelper_detail {

inline std::shared_ptr<ExtSchema> joinedZoneSchema() { return ZoneHierarchy::instance().requireSchema(1); }

}  // namespace vexo::objecthelper_detail
