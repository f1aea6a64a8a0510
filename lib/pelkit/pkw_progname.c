/* The current program's name, from /proc without any help of the caller. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "lib/pelkit/pkw_text.h"
#include "lib/pelkit/pkw_wait.h"

/* The text between the first '(' and the following ')' of a stat file. */
static int nameFromStat(const char *statPath, char *buffer, int size)
{
    int fd = open(statPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char *open = strchr(text, '(');
    char *close = open ? strchr(open + 1, ')') : NULL;
    if (!close)
        return 0;
    *close = '\0';
    pkwCopyBounded(buffer, open + 1, (size_t)size);
    return 1;
}

char *getProgramName(char *buffer, int size, pid_t pid)
{
    if (!buffer || size <= 0)
        return NULL;
    memset(buffer, 0, (size_t)size);
    char path[64];
    char target[4096];
    snprintf(path, sizeof path, "/proc/%d/exe", (int)pid);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char *slash = strrchr(target, '/');
        pkwCopyBounded(buffer, slash ? slash + 1 : target, (size_t)size);
        return buffer;
    }
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    if (!nameFromStat(path, buffer, size))
        pkwCopyBounded(buffer, "unknown", (size_t)size);
    return buffer;
}

char *getOwnProgramName(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return NULL;
    if (!nameFromStat("/proc/self/stat", buffer, size))
        pkwCopyBounded(buffer, "unknown", (size_t)size);
    return buffer;
}
