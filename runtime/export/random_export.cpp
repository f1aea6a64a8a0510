// The standard random entry points of the process, forwarding to the core
// library's one serialised generator. Linked into hostprobe (with a dynamic
// symbol list, so that the shared libraries of the process bind to these
// definitions) and into one test program; never into a shared object and
// never into the vexo_util archive, where a member defining rand would
// silently replace the system library's in any program that pulls it in.
//
// <stdlib.h> is not included: its declarations carry noexcept, and the
// generator raises when its mutex fails.
#include "runtime/osport.h"

extern "C" {

void srandom(unsigned int seed) { vexo::randomSeed(seed); }

long random(void) { return vexo::randomDraw(); }

void srand(unsigned int seed) { vexo::randomSeed(seed); }

int rand(void) { return static_cast<int>(vexo::randomDraw()); }

}  // extern "C"
