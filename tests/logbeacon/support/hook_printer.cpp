// A post-command hook for the tests: prints its arguments, its environment
// and its open descriptors to standard output, one item a line.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("arg %s\n", argv[i]);
    for (char** e = environ; *e != nullptr; ++e)
        std::printf("env %s\n", *e);
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir))
                continue;
            std::printf("fd %s\n", entry->d_name);
        }
        ::closedir(dir);
    }
    return 0;
}
