#include "hostprobe/check_options.h"

#include "krb5/kerb_wrap.h"

namespace vexo {

CheckOptions* settings = nullptr;

CheckOptions::CheckOptions() = default;

// Defined here, where the owned types are complete.
CheckOptions::~CheckOptions() = default;

}  // namespace vexo
