// The hour-of-week lookup of a role's time box.
#include "kq/timebox.h"

#include <ctime>

namespace vexo::sam {

bool timeboxPermits(const std::string& timebox, int64_t when)
{
    if (timebox.empty())
        return true;
    // The loader writes 21 bytes or nothing; any other length is a damaged
    // file and permits no hour.
    if (timebox.size() != kTimeboxBytes)
        return false;
    const time_t moment = static_cast<time_t>(when);
    struct tm local {};
    if (::localtime_r(&moment, &local) == nullptr)
        return false;
    const std::size_t byte = static_cast<std::size_t>(3 * local.tm_wday + local.tm_hour / 8 + 1) % kTimeboxBytes;
    const int bit = local.tm_hour % 8;
    return ((static_cast<unsigned char>(timebox[byte]) >> bit) & 1) != 0;
}

}  // namespace vexo::sam
