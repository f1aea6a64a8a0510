// The slot of the auto zone's helpers (autozone_helpers_impl.cpp fills it).
#include "objecthelper/autozone_helpers.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<AutoZoneHelpers*>& slot()
{
    static std::atomic<AutoZoneHelpers*> helpers{nullptr};
    return helpers;
}

}  // namespace

AutoZoneHelpers* autoZoneHelpers() noexcept { return slot().load(); }

AutoZoneHelpers* setAutoZoneHelpers(AutoZoneHelpers* helpers) noexcept { return slot().exchange(helpers); }

}  // namespace vexo
