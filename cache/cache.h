// The semaphore that bounds how many paged searches the caching binding runs
// at once on bindings of their own.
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
    // Takes a unit, waiting on the condition while none is free, at most
    // until waitMs milliseconds from now. False on time-out.
    bool take(int waitMs);

    int32_t count;
    Mutex mutex;
};

}  // namespace vexo
