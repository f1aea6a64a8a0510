/* The framework's names for the private temporary directory routines. The
 * routines themselves are the core runtime's C unit, compiled into this
 * library as well, so the module behaves exactly like the core library. */
#include "lib/pelkit/pkw_wait.h"

#include <unistd.h>

#include "runtime/tempdir.h"

int makeTempDir(void)
{
    return createPrivateTempDir();
}

int pkwGetTempDir(uid_t uid, char *buffer, size_t size)
{
    return getTempDirFor(uid, buffer, size);
}

int pkwGetOwnTempDir(char *buffer, size_t size)
{
    return getTempDir(buffer, size);
}
