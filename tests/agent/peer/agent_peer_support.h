// What several agent peer tests share: a file's bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace vexo::test {

// The whole file at path; empty when it cannot be read.
inline std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vexo::test
