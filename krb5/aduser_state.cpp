// The state of a user's directory account now: expired, locked out, its
// password expired, outside its logon hours or its workstation list; and a
// revoked client mapped to the condition behind it. Channel "base.aduser",
// the decisions on its "diag." companion.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "adobject/entry_value.h"
#include "krb5/aduser.h"
#include "krb5/aduser_clock.h"
#include "krb5/aduser_internal.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

std::atomic<int64_t (*)()> g_clock{nullptr};

constexpr int64_t FILETIME_UNIX_OFFSET = 11644473600;
constexpr uint32_t LOCKED_OUT = 0x10;
constexpr size_t LOGON_HOURS_BYTES = 21;
constexpr int HOURS_PER_WEEK = 168;

// Agent result codes of a revoked client.
constexpr int RC_ACCOUNT_LOCKED_OUT = 1028;
constexpr int RC_ACCOUNT_DISABLED = 1027;
constexpr int RC_ACCOUNT_EXPIRED = 1011;
constexpr int RC_PASSWORD_EXPIRED = 1012;
constexpr int RC_LOGON_HOURS = 1029;
constexpr int RC_WORKSTATION = 1015;
constexpr int RC_UNKNOWN = 1003;

bool diagEnabled(const LoggerPtr& diag) { return diag && diag->isLevelEnabled(Logger::DIAG); }

const char* yesNo(bool value, const char* yes, const char* no) { return value ? yes : no; }

// 0, -1 and the largest value stand for "never" in account data.
bool isNever(int64_t fileTime)
{
    return fileTime == 0 || fileTime == -1 || fileTime == std::numeric_limits<int64_t>::max();
}

int64_t fileTimeToUnix(int64_t fileTime) { return fileTime / aduser::TICKS_PER_SECOND - FILETIME_UNIX_OFFSET; }

// The moment in the attribute has come; an absent or "never" value has not.
bool momentPassed(ADObject& user, const char* attribute)
{
    if (!user.attributeExists(attribute, true))
        return false;
    const int64_t value = user[attribute].toInt64();
    if (isNever(value))
        return false;
    return aduserNow() >= fileTimeToUnix(value);
}

// A value for a log line: as it is when every byte prints, else in
// hexadecimal.
std::string printable(const std::string& value)
{
    bool text = true;
    for (unsigned char c : value)
        text = text && std::isprint(c) != 0;
    if (text)
        return value;
    std::string hex;
    char digits[3];
    for (unsigned char c : value) {
        std::snprintf(digits, sizeof(digits), "%02x", c);
        hex += digits;
    }
    return hex;
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool workstationListed(const std::string& list, const std::string& host)
{
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string piece = list.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty())
            continue;
        if (toUpper(trimmed(piece)) == host) {
            VEXO_LOG(aduser::diagLogger(), Logger::DIAG, "Found our host '%s' in user's workstation list",
                     host.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

int64_t aduserNow() noexcept
{
    auto clock = g_clock.load();
    return clock != nullptr ? clock() : static_cast<int64_t>(::time(nullptr));
}

void setAduserClock(int64_t (*clock)()) noexcept { g_clock.store(clock); }

bool accountExpired(ADObject& user)
{
    const bool expired = momentPassed(user, "accountExpires");
    const LoggerPtr diag = aduser::diagLogger();
    if (diagEnabled(diag))
        VEXO_LOG(diag, Logger::DIAG, "%s: AccountExpired: %s", entryValue(user, "_dn").c_str(),
                 yesNo(expired, "true", "false"));
    return expired;
}

bool passwordExpired(ADObject& user)
{
    const bool expired = momentPassed(user, "_maxPwdAge");
    const LoggerPtr diag = aduser::diagLogger();
    if (diagEnabled(diag))
        VEXO_LOG(diag, Logger::DIAG, "%s: PasswordExpired: %s", entryValue(user, "_dn").c_str(),
                 yesNo(expired, "true", "false"));
    return expired;
}

bool accountLockedOut(ADObject& user)
{
    bool locked = false;
    if (user.attributeExists("msDS-User-Account-Control-Computed", true) &&
        (user["msDS-User-Account-Control-Computed"].toUInt() & LOCKED_OUT) != 0) {
        locked = true;
    } else if (user.attributeExists("lockoutTime", true)) {
        const std::string text = entryValue(user, "lockoutTime");
        const int64_t when = std::strtoll(text.c_str(), nullptr, 10);
        if (!isNever(when)) {
            const int64_t duration = lockoutDuration(user);
            const int64_t start = fileTimeToUnix(when);
            locked = duration == -1 || duration == 0 || start + duration > aduserNow();
        }
    }
    const LoggerPtr diag = aduser::diagLogger();
    if (diagEnabled(diag))
        VEXO_LOG(diag, Logger::DIAG, "%s: AccountLocked: %s", entryValue(user, "_dn").c_str(),
                 yesNo(locked, "true", "false"));
    return locked;
}

bool logonHoursRestricted(ADObject& user)
{
    const LoggerPtr diag = aduser::diagLogger();
    if (!Props().getBool("agentrix.logonhours.local.enforcement", true)) {
        VEXO_LOG(diag, Logger::DIAG, "skip local logonHours check since local enforcement is false.");
        return false;
    }
    const std::string dn = entryValue(user, "_dn");
    const std::string hours = user.attributeExists("logonHours", true) ? entryValue(user, "logonHours") : "";
    bool restricted = false;
    if (hours.size() == LOGON_HOURS_BYTES) {
        if (diagEnabled(diag))
            VEXO_LOG(diag, Logger::DIAG, "%s logonHours = '%s'", dn.c_str(), printable(hours).c_str());
        ::tzset();
        const time_t now = static_cast<time_t>(aduserNow());
        struct tm utc {};
        struct tm local {};
        ::gmtime_r(&now, &utc);
        ::localtime_r(&now, &local);
        // Indexed from Sunday 00:00 UTC; local daylight saving moves it
        // one hour on.
        const int index = (24 * utc.tm_wday + utc.tm_hour + (local.tm_isdst == 1 ? 1 : 0)) % HOURS_PER_WEEK;
        const auto byte = static_cast<unsigned char>(hours[static_cast<size_t>(index / 8)]);
        restricted = (byte & (1u << (index % 8))) == 0;
    }
    if (diagEnabled(diag))
        VEXO_LOG(diag, Logger::DIAG, "%s logonHours restricted: %s", dn.c_str(), yesNo(restricted, "Yes", "No"));
    return restricted;
}

bool workstationRestricted(ADObject& user)
{
    const LoggerPtr diag = aduser::diagLogger();
    const std::string dn = entryValue(user, "_dn");
    if (diagEnabled(diag))
        VEXO_LOG(diag, Logger::DIAG, "Validating %s's Active Directory workstation access list", dn.c_str());
    bool restricted = false;
    if (user.attributeExists("userWorkstations", true)) {
        const std::string host = toUpper(prew2kHostName());
        const std::string list = entryValue(user, "userWorkstations");
        VEXO_LOG(diag, Logger::DIAG, "userWorkstations = %s", list.c_str());
        if (workstationListed(list, host))
            return false;
        restricted = true;
    }
    if (diagEnabled(diag))
        VEXO_LOG(diag, Logger::DIAG, "%s %s allowed workstation access", dn.c_str(),
                 yesNo(restricted, "is not", "is"));
    return restricted;
}

int mapKrbRevokedError(ADObject& user, std::string& message)
{
    message = "Unknown Kerberos revoked credential condition";
    struct Condition {
        bool (*holds)(ADObject&);
        int code;
        const char* message;
    };
    static const Condition conditions[] = {
        {accountLockedOut, RC_ACCOUNT_LOCKED_OUT, "account locked out"},
        {accountDisabled, RC_ACCOUNT_DISABLED, "account disabled"},
        {accountExpired, RC_ACCOUNT_EXPIRED, "account expired"},
        {passwordExpired, RC_PASSWORD_EXPIRED, "password expired"},
        {logonHoursRestricted, RC_LOGON_HOURS, "account logon hour restriction"},
        {workstationRestricted, RC_WORKSTATION, "account workstation restriction"},
    };
    int code = RC_UNKNOWN;
    for (const Condition& condition : conditions) {
        if (condition.holds(user)) {
            code = condition.code;
            message = condition.message;
            break;
        }
    }
    VEXO_LOG(aduser::logger(), Logger::DEBUG, "Mapping Kerberos Revoked Error to %s", message.c_str());
    return code;
}

}  // namespace vexo
