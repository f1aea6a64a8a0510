// The account state of a user object at a fixed moment: expiry of the
// account and the password, lock-out, logon hours (UTC-indexed, one hour on
// under local daylight saving), the workstation list, and the revoked
// client's condition with its code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "krb5/aduser.h"
#include "krb5/aduser_clock.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::ADObject;
using vexo::Props;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

// Monday 2026-01-05 10:30 UTC (no daylight saving in Berlin), Monday
// 2026-07-06 10:30 UTC and Saturday 2026-07-11 23:30 UTC (daylight saving
// in Berlin).
constexpr int64_t MONDAY_WINTER = 1767609000;
constexpr int64_t MONDAY_SUMMER = 1783333800;
constexpr int64_t SATURDAY_SUMMER = 1783812600;

int64_t g_stateNow = MONDAY_WINTER;
int64_t stateClock() { return g_stateNow; }

int64_t toFileTime(int64_t unixSeconds) { return (unixSeconds + 11644473600LL) * 10000000LL; }
std::string stateFileTime(int64_t unixSeconds) { return std::to_string(toFileTime(unixSeconds)); }

using StateAttributes = std::vector<std::pair<std::string, std::string>>;

ADObject stateUser(const StateAttributes& attributes)
{
    ADObject object;
    object["_dn"] = "CN=ann,CN=Users,DC=vexo,DC=test";
    for (const auto& [name, value] : attributes)
        object[name] = value;
    return object;
}

// The body in a child of its own, at time now, in zone tz, the host named
// "client".
void atMoment(int64_t now, const char* tz, const std::function<void()>& body)
{
    runInChild([&] {
        g_stateNow = now;
        vexo::setAduserClock(&stateClock);
        ::setenv("TZ", tz, 1);
        Props().put("kset.files.disabled", "true");
        Props().put("kset.prew2k.host", "client");
        body();
    });
}

TEST(AccountState, ExpiryOfAccountAndPassword)
{
    const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
    struct Row {
        const char* what;
        const char* value;  // null: absent
        bool expired;
    };
    const std::string pastText = stateFileTime(MONDAY_WINTER - 1);
    const std::string nowText = stateFileTime(MONDAY_WINTER);
    const std::string futureText = stateFileTime(MONDAY_WINTER + 3600);
    const Row rows[] = {
        {"absent", nullptr, false},      {"zero", "0", false},
        {"minus one", "-1", false},      {"largest", max.c_str(), false},
        {"a second ago", pastText.c_str(), true}, {"this second", nowText.c_str(), true},
        {"an hour ahead", futureText.c_str(), false},
    };
    atMoment(MONDAY_WINTER, "UTC", [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ADObject account = stateUser(row.value != nullptr ? StateAttributes{{"accountExpires", row.value}} : StateAttributes{});
            EXPECT_EQ(vexo::accountExpired(account), row.expired);
            ADObject password = stateUser(row.value != nullptr ? StateAttributes{{"_maxPwdAge", row.value}} : StateAttributes{});
            EXPECT_EQ(vexo::passwordExpired(password), row.expired);
        }
        RecordCapture capture("diag.base.aduser", vexo::Logger::DIAG);
        ADObject account = stateUser({{"accountExpires", pastText}});
        vexo::accountExpired(account);
        EXPECT_EQ(RecordCapture::count("CN=ann,CN=Users,DC=vexo,DC=test: AccountExpired: true"), 1u);
    });
}

TEST(AccountState, LockOut)
{
    const std::string never = std::to_string(std::numeric_limits<int64_t>::min());
    const std::string tenMinutes = stateFileTime(MONDAY_WINTER - 600);
    const std::string thirtyOneMinutes = stateFileTime(MONDAY_WINTER - 1860);
    const std::string yearAgo = stateFileTime(MONDAY_WINTER - 31536000);
    struct Row {
        const char* what;
        StateAttributes attributes;
        bool locked;
    };
    const std::vector<Row> rows = {
        {"no attributes", {}, false},
        {"locked by the directory", {{"msDS-User-Account-Control-Computed", "16"}}, true},
        {"10 minutes into 30", {{"lockoutTime", tenMinutes}}, true},
        {"31 minutes after a lock of 30", {{"lockoutTime", thirtyOneMinutes}}, false},
        {"duration 0", {{"lockoutTime", yearAgo}, {"_lockoutDuration", "0"}}, true},
        {"duration -1 (until unlocked)", {{"lockoutTime", yearAgo}, {"_lockoutDuration", never}}, true},
        {"lockoutTime 0", {{"lockoutTime", "0"}}, false},
        {"lockoutTime -1", {{"lockoutTime", "-1"}}, false},
    };
    atMoment(MONDAY_WINTER, "UTC", [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ADObject object = stateUser(row.attributes);
            EXPECT_EQ(vexo::accountLockedOut(object), row.locked);
        }
        Props().put("secedit.system.access.lockoutduration", "-1");
        ADObject object = stateUser({{"lockoutTime", yearAgo}});
        EXPECT_TRUE(vexo::accountLockedOut(object));
    });
}

// 21 bytes with only the bit of hour index h set.
std::string onlyLogonHour(int h)
{
    std::string hours(21, '\0');
    hours[static_cast<size_t>(h / 8)] = static_cast<char>(1u << (h % 8));
    return hours;
}

TEST(AccountState, LogonHours)
{
    struct Row {
        const char* what;
        int64_t now;
        const char* tz;
        std::string hours;
        const char* enforcement;  // null: unset
        bool restricted;
    };
    const std::vector<Row> rows = {
        {"Monday 10:30 UTC reads bit 34", MONDAY_WINTER, "UTC", onlyLogonHour(34), nullptr, false},
        {"bit 34 alone at another hour", MONDAY_WINTER, "UTC", onlyLogonHour(33), nullptr, true},
        {"winter in Berlin: no daylight hour", MONDAY_WINTER, "Europe/Berlin", onlyLogonHour(34), nullptr, false},
        {"daylight saving reads bit 35", MONDAY_SUMMER, "Europe/Berlin", onlyLogonHour(35), nullptr, false},
        {"daylight saving: bit 34 is not it", MONDAY_SUMMER, "Europe/Berlin", onlyLogonHour(34), nullptr, true},
        {"the same moment in UTC reads bit 34", MONDAY_SUMMER, "UTC", onlyLogonHour(34), nullptr, false},
        {"Saturday 23:30 with daylight saving wraps to bit 0", SATURDAY_SUMMER, "Europe/Berlin", onlyLogonHour(0),
         nullptr, false},
        {"Saturday 23:30 UTC reads bit 167", SATURDAY_SUMMER, "UTC", onlyLogonHour(167), nullptr, false},
        {"20 bytes", MONDAY_WINTER, "UTC", std::string(20, '\0'), nullptr, false},
        {"22 bytes", MONDAY_WINTER, "UTC", std::string(22, '\0'), nullptr, false},
        {"all hours", MONDAY_WINTER, "UTC", std::string(21, '\xff'), nullptr, false},
        {"no hour", MONDAY_WINTER, "UTC", std::string(21, '\0'), nullptr, true},
        {"enforcement No", MONDAY_WINTER, "UTC", std::string(21, '\0'), "No", false},
        {"enforcement maybe keeps it on", MONDAY_WINTER, "UTC", std::string(21, '\0'), "maybe", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        atMoment(row.now, row.tz, [&] {
            if (row.enforcement != nullptr)
                Props().put("agentrix.logonhours.local.enforcement", row.enforcement);
            ADObject object = stateUser({{"logonHours", row.hours}});
            EXPECT_EQ(vexo::logonHoursRestricted(object), row.restricted);
        });
    }
    atMoment(MONDAY_WINTER, "UTC", [] {
        ADObject absent = stateUser({});
        EXPECT_FALSE(vexo::logonHoursRestricted(absent));
        Props().put("agentrix.logonhours.local.enforcement", "no");
        RecordCapture capture("diag.base.aduser", vexo::Logger::DIAG);
        ADObject none = stateUser({{"logonHours", std::string(21, '\0')}});
        EXPECT_FALSE(vexo::logonHoursRestricted(none));
        EXPECT_EQ(RecordCapture::count("skip local logonHours check since local enforcement is false."), 1u);
    });
}

TEST(AccountState, WorkstationList)
{
    struct Row {
        const char* what;
        const char* list;  // null: absent
        bool restricted;
    };
    const Row rows[] = {
        {"no list", nullptr, false},
        {"own name in lower case with blanks, second of three", "ws1, client\t ,ws3", false},
        {"own name in upper case", "CLIENT", false},
        {"list without the host", "ws1,ws3", true},
        {"the name with a DNS suffix", "client.vexo.test", true},
        {"only commas", ",,", true},
    };
    atMoment(MONDAY_WINTER, "UTC", [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ADObject object = stateUser(row.list != nullptr ? StateAttributes{{"userWorkstations", row.list}} : StateAttributes{});
            EXPECT_EQ(vexo::workstationRestricted(object), row.restricted);
        }
        RecordCapture capture("diag.base.aduser", vexo::Logger::DIAG);
        ADObject object = stateUser({{"userWorkstations", "ws1,client"}});
        vexo::workstationRestricted(object);
        EXPECT_EQ(RecordCapture::count("Found our host 'CLIENT' in user's workstation list"), 1u);
    });
}

TEST(AccountState, RevokedClientCondition)
{
    const std::string past = stateFileTime(MONDAY_WINTER - 1);
    struct Row {
        const char* what;
        StateAttributes attributes;
        int code;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"disabled and locked: locked first",
         {{"userAccountControl", "2"}, {"msDS-User-Account-Control-Computed", "16"}},
         1028,
         "account locked out"},
        {"disabled", {{"userAccountControl", "514"}}, 1027, "account disabled"},
        {"disabled but the right overrides, expired", {{"userAccountControl", "2"}, {"_SysRights", "4"},
                                                       {"accountExpires", past}}, 1011, "account expired"},
        {"password expired", {{"_maxPwdAge", past}}, 1012, "password expired"},
        {"outside the logon hours", {{"logonHours", std::string(21, '\0')}}, 1029, "account logon hour restriction"},
        {"another workstation", {{"userWorkstations", "ws1"}}, 1015, "account workstation restriction"},
        {"nothing wrong", {}, 1003, "Unknown Kerberos revoked credential condition"},
    };
    atMoment(MONDAY_WINTER, "UTC", [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ADObject object = stateUser(row.attributes);
            std::string message = "left over";
            EXPECT_EQ(vexo::mapKrbRevokedError(object, message), row.code);
            EXPECT_EQ(message, row.message);
        }
        RecordCapture capture("base.aduser");
        ADObject object = stateUser({});
        std::string message;
        vexo::mapKrbRevokedError(object, message);
        EXPECT_EQ(RecordCapture::count("Mapping Kerberos Revoked Error to Unknown Kerberos revoked credential condition"),
                  1u);
    });
}

}  // namespace
