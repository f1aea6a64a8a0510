// The process-wide random generator: one srand48/lrand48 state that every
// thread (and, through the export unit, every library of the process) draws
// from under one mutex.
#include <pthread.h>

#include <cstdlib>
#include <ctime>

#include "runtime/error_util.h"
#include "runtime/osport.h"

namespace {

pthread_mutex_t g_generatorMutex = PTHREAD_MUTEX_INITIALIZER;
bool g_seeded = false;

class GeneratorGuard {
public:
    GeneratorGuard()
    {
        const int rc = pthread_mutex_lock(&g_generatorMutex);
        if (rc != 0) {
            vexo::throwOsCallFailed(__FILE__, __LINE__, rc);
        }
    }
    ~GeneratorGuard() { pthread_mutex_unlock(&g_generatorMutex); }
    GeneratorGuard(const GeneratorGuard&) = delete;
    GeneratorGuard& operator=(const GeneratorGuard&) = delete;
};

}  // namespace

namespace vexo {

void randomSeed(unsigned int seed)
{
    GeneratorGuard guard;
    srand48(static_cast<long>(static_cast<unsigned long>(seed)));
    g_seeded = true;
}

long randomDraw()
{
    GeneratorGuard guard;
    if (!g_seeded) {
        srand48(static_cast<long>(time(nullptr)));
        g_seeded = true;
    }
    return lrand48();
}

}  // namespace vexo
