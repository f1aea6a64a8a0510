// The object helpers behind the caching binding's helper interface.
#pragma once

#include "cache/binding_helpers.h"

namespace vexo {

// The process-wide set (registered at start-up by helper_startup.cpp).
BindingHelpers& objectBindingHelpers();

}  // namespace vexo
