// Deleter for buffers that come from malloc/calloc (the UTF-16 conversions).
#pragma once

#include <cstdlib>

namespace vexo::wire {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace vexo::wire
