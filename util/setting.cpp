#include "util/setting.h"

#include "util/error_util.h"

#include <errno.h>
#include <string.h>

namespace vexo {

namespace {
const char kDataDirectory[] = "/var/tolvenor/";
}

std::string loadStoredSetting(const std::string& name)
{
    std::string path = std::string(kDataDirectory) + "kset." + name;
    char buffer[256];
    const char* text = strerror_r(ENOENT, buffer, sizeof buffer);
    throw IOException(__FILE__, __LINE__, "Cannot open file " + path + ": " + text, ENOENT);
}

}  // namespace vexo
