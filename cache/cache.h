// The directory cache: copies of directory objects behind the caching
// binding. So far it holds the semaphore that bounds how many paged searches
// the caching binding runs at once on bindings of their own.
#pragma once

#include "binding/searchslot.h"
#include "runtime/mutex.h"

#include <cstdint>

namespace vexo {

// A counting semaphore: count free units, guarded by mutex, whose condition
// waiters for a unit wait on. A binding that holds a unit gives it back
// through the SearchSlot interface when it is destroyed.
class Semaphore : public SearchSlot {
public:
    explicit Semaphore(int32_t units) : count(units) {}

    // Adds one unit under the mutex; wakes every waiter when none was free.
    void giveBack() override;

    int32_t count;
    Mutex mutex;
};

}  // namespace vexo
