/* A library of the process that draws from random() and rand(). */
#include <stdlib.h>

long vexo_probe_random(void) { return random(); }

int vexo_probe_rand(void) { return rand(); }
