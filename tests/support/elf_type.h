// The ELF type of a file (ET_EXEC, ET_DYN, ...), 0 for anything that is not
// ELF: the symbol tests walk the build tree for programs and shared objects.
#pragma once

#include <elf.h>

#include <filesystem>
#include <fstream>

namespace vexo::test {

inline int elfType(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char header[EI_NIDENT + 2] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        return 0;
    }
    if (header[EI_MAG0] != ELFMAG0 || header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 ||
        header[EI_MAG3] != ELFMAG3) {
        return 0;
    }
    return header[EI_DATA] == ELFDATA2MSB ? (header[EI_NIDENT] << 8 | header[EI_NIDENT + 1])
                                          : (header[EI_NIDENT] | header[EI_NIDENT + 1] << 8);
}

}  // namespace vexo::test
