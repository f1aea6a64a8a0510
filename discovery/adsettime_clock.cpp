// Correcting the host clock by an SNTP offset: slew small offsets through the
// kernel's NTP interface, step larger ones to the server's time.
#include "discovery/adsettime.h"

#include "discovery/adsettime_log.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <sys/time.h>
#include <sys/timex.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace vexo {

namespace {

constexpr uint64_t kOneSecond = uint64_t{1} << 32;  // 32.32

class SystemClockSetter final : public ClockSetter {
public:
    int adjustTime(struct timex* tx) override { return ::ntp_adjtime(tx); }
    int setTimeOfDay(const struct timeval* tv) override { return ::settimeofday(tv, nullptr); }
};

SystemClockSetter& systemSetter()
{
    static SystemClockSetter setter;
    return setter;
}

std::atomic<ClockSetter*>& installedSetter()
{
    static std::atomic<ClockSetter*> setter{nullptr};
    return setter;
}

// |offset| without overflow for the most negative value.
uint64_t magnitude(int64_t offset) noexcept
{
    return offset < 0 ? uint64_t{0} - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
}

void stepClock(const NtpTimestamp& transmit, int64_t offset)
{
    struct timeval to {};
    to.tv_sec = static_cast<time_t>(ntpToUnixSeconds(transmit));
    to.tv_usec = static_cast<suseconds_t>(ntpToMicroseconds(transmit));
    if (detail::adsettimeLog() && detail::adsettimeLog()->isLevelEnabled(Logger::DEBUG)) {
        char text[128] = {};
        struct tm local {};
        if (localtime_r(&to.tv_sec, &local) != nullptr)
            strftime(text, sizeof(text), "%b %d %Y %T", &local);
        VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG, "SNTP: Setting time to %s (%ld)", text,
                 static_cast<long>(to.tv_usec));
    }
    const int rc = clockSetter().setTimeOfDay(&to);
    // Within 5 seconds the clock is inside the Kerberos tolerance: a refusal
    // there is not worth failing the caller.
    if (rc != 0 && magnitude(offset) > 5 * kOneSecond)
        throw SystemException(__FILE__, __LINE__, "Cannot update time: " + errnoText(errno), rc);
}

}  // namespace

ClockSetter& clockSetter()
{
    ClockSetter* setter = installedSetter().load();
    return setter != nullptr ? *setter : systemSetter();
}

ClockSetter* setClockSetter(ClockSetter* setter) noexcept
{
    return installedSetter().exchange(setter);
}

void correctClock(const std::string& server, int64_t offset, const NtpTimestamp& transmit, int leap,
                  bool localNtpd)
{
    (void)server;
    const uint64_t size = magnitude(offset);
    if (localNtpd) {
        if (size < kOneSecond) {
            VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG,
                     "Detected NTP was running, clock has drifted 0.%06d seconds. Ignoring.",
                     static_cast<int>(ntpOffsetMicroseconds(offset)));
            return;
        }
        VEXO_LOG(detail::adsettimeLog(), size < 5 * kOneSecond ? Logger::INFO : Logger::WARN,
                 "Detected NTP was running, clock has drifted %d seconds from Active Directory KDC. Adjusting "
                 "system clock.",
                 static_cast<int>(offset >> 32));
    }

    const long limit = Props().getTime("adjust.offset.time", 'm', 5);
    VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG, "The adjust time offset is %us", static_cast<unsigned>(limit));

    // size < limit * 2^32, compared on the whole seconds so that no product
    // overflows.
    if (limit > 0 && (size >> 32) < static_cast<uint64_t>(limit)) {
        const int64_t micro = ntpOffsetMicroseconds(offset);
        VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG, "SNTP: Adjusting system time: %+ld us",
                 static_cast<long>(micro));
        struct timex tx {};
        tx.modes = ADJ_OFFSET | ADJ_MAXERROR | ADJ_ESTERROR | ADJ_STATUS;
        tx.offset = static_cast<long>(micro);
        tx.maxerror = 0;
        tx.esterror = 0;
        tx.status = STA_PLL;
        if (leap == 1)
            tx.status |= STA_INS;
        else if (leap == 2)
            tx.status |= STA_DEL;
        const int rc = clockSetter().adjustTime(&tx);
        if (rc == -1)
            // Refused (EPERM for an ordinary user): the caller must not
            // believe the clock was corrected.
            throw SystemException(__FILE__, __LINE__, "Cannot update time: " + errnoText(errno), -1);
        if (rc != TIME_ERROR)
            return;
        errno = EDOM;
    }
    stepClock(transmit, offset);
}

}  // namespace vexo
