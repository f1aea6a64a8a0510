// Wall-clock seconds, time-out bookkeeping and Windows FILETIME conversion.
// FILETIME counts 100 ns intervals since 1601-01-01 UTC:
// (unix + 11644473600) * 10000000.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace vexo {

// Seconds since the epoch, with microseconds as the fraction.
double currentTimeSecs();
double elapsedSecs(double start);
// Reduces the time-out by the elapsed seconds in place; never below 0/0.
// A null time-out is left alone.
void deductFromTimeval(struct timeval* timeout, double elapsed);
// Daylight-saving shift of `when` relative to now: -3600, 0 or 3600.
// Raises std::out_of_range "localtime EOVERFLOW?" when either time cannot
// be broken into local time.
long localTimeOffset(time_t when);
// `adjust` adds (or, back, subtracts) localTimeOffset.
uint64_t unixToFileTime(int64_t when, bool adjust);
void unixToFileTime(int64_t when, bool adjust, uint32_t& low, uint32_t& high);
int64_t fileTimeToUnix(uint32_t low, uint32_t high, bool adjust);

}  // namespace vexo
