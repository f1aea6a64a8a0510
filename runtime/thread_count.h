// The process-wide live-thread counter that switches the core library between
// single-threaded mode (counter 0: locks are free) and threaded mode. Every
// Thread object raises it while it exists; setThreadCount lets a program
// declare threaded mode without one.
#pragma once

namespace vexo {

class Mutex;

// Current value, read as one atomic integer.
int liveThreadCount() noexcept;

// True while at least one thread object (or declaration) exists.
inline bool threadsExist() noexcept { return liveThreadCount() > 0; }

// Under the thread-count mutex: adds one when flag is true, resets to 0 when
// false.
void setThreadCount(bool flag);

// Under the thread-count mutex: adds delta (+1 when a Thread is built, -1 when
// it is destroyed).
void adjustThreadCount(int delta);

// Guards the counter; never destroyed.
Mutex& threadCountMutex();

}  // namespace vexo
