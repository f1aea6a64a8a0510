// fuzz-depends: vexo_hostconfig
// Bytes as the current generated uid ignore file: its ranges are kept and
// the list is written to a temporary directory. Every line written after
// the header is a range "a - b" with a <= b.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/ignore_lists.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"

namespace {

void quiet(int, const char*) {}

char scratchDir[] = "/tmp/vexo-fuzz-ignore-XXXXXX";
char scratchFile[sizeof scratchDir + 16];

void removeScratch()
{
    unlink(scratchFile);
    rmdir(scratchDir);
}

// The run's own directory, removed when the run ends.
const char* scratchPath()
{
    static const bool made = [] {
        if (mkdtemp(scratchDir) == nullptr)
            abort();
        std::snprintf(scratchFile, sizeof scratchFile, "%s/uid.ignore", scratchDir);
        std::atexit(&removeScratch);
        return true;
    }();
    (void)made;
    return scratchFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quietLog = (vexo::setMessageWriter(&quiet), true);
    (void)quietLog;
    vexo::Props().put("nss.user.ignore", "");
    const std::string path = scratchPath();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        vexo::generateIgnoreIdList("nss.user.ignore", "nss.uid.ignore", "", path);
    } catch (const std::exception&) {
        return 0;
    }
    std::ifstream written(path);
    std::string line;
    int number = 0;
    while (std::getline(written, line)) {
        if (++number <= 8)
            continue;
        long lower = 0, upper = 0;
        char tail = 0;
        if (std::sscanf(line.c_str(), "%ld - %ld%c", &lower, &upper, &tail) != 2 || lower > upper ||
            line != std::to_string(lower) + " - " + std::to_string(upper))
            __builtin_trap();
    }
    return 0;
}
