#include "runtime/time_util.h"

#include <stdexcept>

namespace vexo {

namespace {
constexpr int64_t kEpochDelta = 11644473600LL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;
}  // namespace

double currentTimeSecs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 0.000001;
}

double elapsedSecs(double start) { return currentTimeSecs() - start; }

void deductFromTimeval(struct timeval* timeout, double elapsed)
{
    if (timeout == nullptr) {
        return;
    }
    const double remaining =
        static_cast<double>(timeout->tv_sec) + static_cast<double>(timeout->tv_usec) * 0.000001 - elapsed;
    if (remaining <= 0) {
        timeout->tv_sec = 0;
        timeout->tv_usec = 0;
        return;
    }
    const auto whole = static_cast<time_t>(remaining);
    timeout->tv_sec = whole;
    timeout->tv_usec = static_cast<suseconds_t>((remaining - static_cast<double>(whole)) * 1000000.0);
}

long localTimeOffset(time_t when)
{
    const time_t now = time(nullptr);
    struct tm nowTm;
    struct tm whenTm;
    if (localtime_r(&now, &nowTm) == nullptr || localtime_r(&when, &whenTm) == nullptr) {
        throw std::out_of_range("localtime EOVERFLOW?");
    }
    const long nowShift = nowTm.tm_isdst > 0 ? 3600 : 0;
    const long whenShift = whenTm.tm_isdst > 0 ? 3600 : 0;
    return whenShift - nowShift;
}

uint64_t unixToFileTime(int64_t when, bool adjust)
{
    if (adjust) {
        when += localTimeOffset(static_cast<time_t>(when));
    }
    return static_cast<uint64_t>(when + kEpochDelta) * kTicksPerSecond;
}

void unixToFileTime(int64_t when, bool adjust, uint32_t& low, uint32_t& high)
{
    const uint64_t ft = unixToFileTime(when, adjust);
    low = static_cast<uint32_t>(ft);
    high = static_cast<uint32_t>(ft >> 32);
}

int64_t fileTimeToUnix(uint32_t low, uint32_t high, bool adjust)
{
    const uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
    int64_t when = static_cast<int64_t>(value / kTicksPerSecond) - kEpochDelta;
    if (adjust) {
        when -= localTimeOffset(static_cast<time_t>(when));
    }
    return when;
}

}  // namespace vexo
