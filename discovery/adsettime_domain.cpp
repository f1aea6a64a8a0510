// Setting the clock from a domain's time servers, and deciding when a
// periodic caller should do so.
#include "discovery/adsettime_domain.h"

#include "discovery/adsettime.h"
#include "discovery/adsettime_log.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

#include <atomic>
#include <cerrno>

namespace vexo {

namespace {

constexpr const char* kPollKey = "agentrix.sntp.poll";
constexpr long kMinPoll = 4;
constexpr long kMaxPoll = 32;
constexpr long kDefaultPoll = 15;  // 2^15 s, about nine hours

// The scheduler's process-wide state; the lock is built before main.
struct SchedulerState {
    Mutex lock;
    bool inProgress = false;      // lock
    std::string joinedDomain;     // lock
};

SchedulerState& scheduler()
{
    static SchedulerState state;
    return state;
}
[[maybe_unused]] const SchedulerState& builtBeforeMain = scheduler();

std::atomic<TimeSyncScheduler::DomainSync>& installedSync()
{
    static std::atomic<TimeSyncScheduler::DomainSync> sync{nullptr};
    return sync;
}

bool syncEnabled()
{
    const std::string value = toLower(Props().get("agentrix.sntp.enabled", ""));
    return value != "false" && value != "no" && value != "0";
}

// The interval of "agentrix.sntp.poll" in seconds; 0 when out of range.
time_t pollInterval()
{
    const long value = Props().getInt(kPollKey, kDefaultPoll);
    if (value >= 0 && value < kMinPoll) {
        VEXO_LOG(detail::adsettimeLog(), Logger::ERROR, "%s = %d is below minimum value, using %d", kPollKey,
                 static_cast<int>(value), static_cast<int>(kMinPoll));
        return time_t{1} << kMinPoll;
    }
    if (value < 0 || value >= kMaxPoll) {
        // Printed as the configuration holds it, even beyond the int range.
        VEXO_LOG(detail::adsettimeLog(), Logger::ERROR, "%s = %ld is above maximum value (%d), not syncing clock",
                 kPollKey, value, static_cast<int>(kMaxPoll));
        return 0;
    }
    return time_t{1} << value;
}

// The joined domain, read from the settings the first time it is non-empty
// and kept from then on.
std::string keptJoinedDomain()
{
    SchedulerState& state = scheduler();
    Lock guard(state.lock);
    if (state.joinedDomain.empty())
        state.joinedDomain = loadSettingOrDefault("domain", "");
    return state.joinedDomain;
}

// Holds the in-progress mark from a successful claim to the end of scope.
class SyncClaim {
public:
    SyncClaim()
    {
        SchedulerState& state = scheduler();
        Lock guard(state.lock);
        if (!state.inProgress) {
            state.inProgress = true;
            m_claimed = true;
        }
    }
    ~SyncClaim()
    {
        if (!m_claimed)
            return;
        // Cleared under the lock: another caller tests it under the lock.
        SchedulerState& state = scheduler();
        Lock guard(state.lock);
        state.inProgress = false;
    }
    SyncClaim(const SyncClaim&) = delete;
    SyncClaim& operator=(const SyncClaim&) = delete;

    bool claimed() const noexcept { return m_claimed; }

private:
    bool m_claimed = false;
};

}  // namespace

int32_t domainSetTime(const std::string& domain)
{
    SrvEntryList controllers;
    try {
        NetworkState::getDCsForDomain(domain, SERVICE_NTP, controllers, 0, false);
    } catch (const VEXOException& e) {
        VEXO_LOG(detail::adsettimeLog(), Logger::WARN, "Unable to find a DC for time sync: %s", e.what());
        return -1;
    }
    if (controllers.empty())
        return -1;

    std::string lastError;
    for (const SrvEntry& controller : controllers) {
        try {
            setTime(controller.host);
            return 0;
        } catch (const SystemException& e) {
            // The clock itself refused, or the exchange broke: another
            // controller would not do better.
            lastError = e.what();
            break;
        } catch (const VEXOException& e) {
            lastError = e.what();
        }
    }
    VEXO_LOG(detail::adsettimeLog(), Logger::WARN, "Unable to update time from local site: %s", lastError.c_str());
    return -1;
}

void TimeSyncScheduler::syncIfScheduled(time_t& lastSync)
{
    if (!syncEnabled())
        return;

    const SyncClaim claim;
    if (!claim.claimed()) {
        VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG, "TimeSyncScheduler: clock sync already in progress");
        return;
    }

    const time_t interval = pollInterval();
    if (interval == 0)
        return;
    const time_t now = netNow();
    if (now - lastSync <= interval)
        return;

    const std::string domain = keptJoinedDomain();
    const DomainSync installed = installedSync().load();
    (installed != nullptr ? installed : &domainSetTime)(domain);
    lastSync = netNow();
}

TimeSyncScheduler::DomainSync TimeSyncScheduler::setDomainSync(DomainSync sync) noexcept
{
    return installedSync().exchange(sync);
}

}  // namespace vexo
