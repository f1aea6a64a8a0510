// The clock checks of the domain test set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vexo {

// Where the clock checks read their times: this host's clock, a
// controller's SNTP time (raising when it gives none) and whether this host
// runs its own NTP service. The checks without arguments use the system's.
struct ClockSources {
    std::function<int64_t()> hostTime;                               // Unix seconds
    std::function<int64_t(const std::string& host)> controllerTime;  // Unix seconds
    std::function<bool()> localNtpRunning;
};

// The system clock, getNtpTime and isLocalNtpdRunning.
ClockSources systemClockSources();

// "TIME": this host's clock against the chosen controller's.
void checkClock();
void checkClock(const ClockSources& clocks);

// "ADSYNC": the controllers' clocks against each other; nothing when the
// domain has --bigdomain controllers or more.
void checkDomainClocks();
void checkDomainClocks(const ClockSources& clocks);

}  // namespace vexo
