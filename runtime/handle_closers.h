// Deleters that close C library handles held in a std::unique_ptr.
#pragma once

#include <dirent.h>

#include <cstdio>

namespace vexo::detail {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace vexo::detail
