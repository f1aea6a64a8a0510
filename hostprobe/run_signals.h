// How signals end a run: SIGINT, SIGTERM and SIGHUP kill the check scripts
// still running (each in a process group of its own), run the clean-up as a
// return would, and end the process by the same signal (status 128 + its
// number to a shell). SIGPIPE is ignored, so a closed pipe is a failed
// write that the run reports itself.
#pragma once

namespace vexo {

// Installed at the start of the run, before anything is made.
void installRunSignals();

}  // namespace vexo
