// Account files of a handler in a scratch directory of the test's own.
#pragma once

#include <fstream>
#include <string>

#include "localacct/handler.h"
#include "tests/runtime/unit/temp_dir.h"

namespace vexo::test {

struct AccountFiles {
    ScratchDir dir;
    // No login.defs there: the system accounts end below 1000.
    AccountFilePaths paths{dir.path() + "/passwd",     dir.path() + "/shadow",     dir.path() + "/group",
                           dir.path() + "/gshadow",    dir.path() + "/login.defs", dir.path() + "/removed"};

    static void write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

}  // namespace vexo::test
