// The clock checks of the domain test set: Kerberos fails when clocks drift
// apart, so this host is compared with the chosen controller ("TIME") and
// the controllers with each other ("ADSYNC").
#include "hostprobe/clock_checks.h"

#include <ctime>
#include <exception>
#include <iostream>
#include <vector>

#include "discovery/adsettime.h"
#include "hostprobe/check_options.h"
#include "hostprobe/domain_dns.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"

namespace vexo {

namespace {

// Largest difference, in seconds, that Kerberos tolerates by default.
const int64_t CLOCK_TOLERANCE = 60;
// Spread between controllers above which they are not in step.
const int64_t CONTROLLER_SPREAD = 5;

std::string timeText(int64_t seconds) {
    return formatTime(static_cast<time_t>(seconds));
}

}  // namespace

ClockSources systemClockSources() {
    return ClockSources {
        [] { return static_cast<int64_t>(std::time(nullptr)); },
        [](const std::string& host) { return getNtpTime(host); },
        [] { return isLocalNtpdRunning(); },
    };
}

void checkClock() {
    checkClock(systemClockSources());
}

void checkDomainClocks() {
    checkDomainClocks(systemClockSources());
}

void checkClock(const ClockSources& clocks) {
    const CheckOptions& options = *settings;
    Test test("TIME", "Check clock synchronization");
    IndentScope indent(4);
    if (options.skipNtp) {
        test.addComment("NTP test is skipped.");
        return;
    }
    const std::string host = options.chosenDc ? options.chosenDc->hostName : std::string();
    const int64_t here = clocks.hostTime();
    int64_t there = 0;
    try {
        there = clocks.controllerTime(host);
    } catch (const std::exception&) {
        there = 0;
    }
    if (there == 0) {
        test.setFailed();
        test.addComment("We re-queried %s for the time, and it did not answer.", host.c_str());
        return;
    }
    const int64_t difference = there - here;
    if (difference <= CLOCK_TOLERANCE && difference >= -CLOCK_TOLERANCE) {
        return;
    }
    if (clocks.localNtpRunning()) {
        test.setFailed();
        test.addComment("This system seems to be running NTP but its clock does not");
        test.addComment("agree with AD.");
    } else {
        test.setNote();
        test.addComment("This system's clock will be synchronized with AD when you join.");
    }
    test.addComment("This system thinks the time is %s,", timeText(here).c_str());
    test.addComment("AD thinks the time is %s.", timeText(there).c_str());
}

void checkDomainClocks(const ClockSources& clocks) {
    const CheckOptions& options = *settings;
    DcTable& table = dcTableOf(options.domain);
    if (table.size() >= static_cast<std::size_t>(options.bigdomain > 0 ? options.bigdomain : 0)) {
        return;
    }
    Test test("ADSYNC", "Check domains all synchronized");
    std::clog << '\n';
    logLine() << "compare the clocks on all domains to see if they are all synchronized.\n";

    bool someFailed = false;
    std::vector<std::string> answered;
    int64_t largest = 0;
    int64_t smallest = 0;
    std::string fastest;
    std::string slowest;
    for (const auto& [name, dc] : table) {
        IndentScope indent(4);
        int64_t offset;
        try {
            const int64_t here = clocks.hostTime();
            offset = clocks.controllerTime(dc.hostName) - here;
        } catch (const std::exception& e) {
            std::clog << "    couldnt get clock of domain " << dc.hostName << ": " << e.what() << '\n';
            someFailed = true;
            continue;
        }
        if (answered.empty()) {
            largest = smallest = offset;
            fastest = slowest = dc.hostName;
        } else if (offset > largest) {
            largest = offset;
            fastest = dc.hostName;
        } else if (offset < smallest) {
            smallest = offset;
            slowest = dc.hostName;
        }
        answered.push_back(dc.hostName);
    }

    const int64_t spread = largest - smallest;
    if (spread > CONTROLLER_SPREAD) {
        if (spread > CLOCK_TOLERANCE) {
            test.setFailed();
            test.addComment("The DCs are NOT all synchronized.");
            test.addComment("The difference between DCs is more than one minute.");
        } else {
            test.setWarning();
            test.addComment("The difference between DCs is more than 5 seconds.");
        }
        std::clog << "    The fastest domain is " << fastest << ", the slowest domain is " << slowest
                  << " and the difference between them is " << spread << " seconds\n";
        return;
    }
    if (someFailed) {
        test.setWarning();
        test.addComment("One or more DCs failed to respond correctly. Either:");
        test.addComment("  a) the DC is offline");
        test.addComment("  b) a firewall is preventing access to a DC");
    }
    if (answered.size() != 1) {
        std::clog << "    Domain\n";
        for (const std::string& host : answered) {
            std::clog << "          " << host << '\n';
        }
        std::clog << "    are synchronized. (The difference between them is less than 5 seconds.)\n";
    }
}

}  // namespace vexo
