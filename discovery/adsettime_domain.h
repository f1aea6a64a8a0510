// Keeping the host clock in step with the joined domain: domainSetTime sets
// the clock from the first of a domain's time-server controllers that answers,
// and TimeSyncScheduler decides, for a periodic caller, when that is due. Log
// channel "base.adsettime".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vexo {

// 0 when the clock was set from one of the domain's NTP controllers, -1
// otherwise (no controller, none answered, or the clock could not be set).
// Never raises an exception of the system's family.
int32_t domainSetTime(const std::string& domain);

class TimeSyncScheduler {
public:
    TimeSyncScheduler() = delete;

    // Synchronises with the joined domain when "agentrix.sntp.enabled" allows
    // it and more than 2^"agentrix.sntp.poll" seconds have passed since
    // lastSync; lastSync becomes the current time after every attempt. One
    // synchronisation runs at a time: a second caller meanwhile returns at
    // once.
    static void syncIfScheduled(time_t& lastSync);

    // What a due synchronisation runs on the joined domain (domainSetTime
    // unless another was installed). Tests only: installs sync (null:
    // domainSetTime again) and returns the previous one (null when it was
    // domainSetTime).
    using DomainSync = int32_t (*)(const std::string& domain);
    static DomainSync setDomainSync(DomainSync sync) noexcept;
};

}  // namespace vexo
