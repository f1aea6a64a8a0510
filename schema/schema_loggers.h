// The channels the standard-zone and RFC 2307 schema units log on.
#pragma once

#include "runtime/log.h"
#include "schema/sfuschema_names.h"

namespace vexo::schema {

inline LoggerPtr kivLogger() { return getLogger("base.schema.kiv"); }

inline LoggerPtr sfuLogger() { return getLogger(SFU_LOGGER); }

}  // namespace vexo::schema
