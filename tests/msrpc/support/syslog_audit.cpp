/*
 * Makes audit records comparable as whole strings: what varies in time is masked in the received
 * ones, and the expected ones are built with the same mask.
 */
#include "tests/msrpc/support/syslog_audit.h"

#include <unistd.h>

#include "tests/support/sandbox.h"
#include "tests/support/syslog_capture.h"

namespace vexo::test {

std::vector<std::string> syslogAuditRecords()
{
    std::vector<std::string> out;
    for (const std::string& d : Sandbox::syslog().drain()) {
        const std::size_t at = d.find("AUDIT_TRAIL|");
        if (at == std::string::npos)
            continue;
        std::string record = d.substr(at);
        const std::size_t utc = record.find(" utc=");
        if (utc != std::string::npos) {
            const std::size_t from = utc + 5;
            // Finds the end of the digits, or npos when they run to the end of the record.
            // "utc=123 ok" becomes "utc=<ms> ok"; without digits the record stays as it is, so a
            // comparison shows it.
            const std::size_t to = record.find_first_not_of("0123456789", from);
            if (to != from)
                record.replace(from, (to == std::string::npos ? record.size() : to) - from, "<ms>");
        }
        out.push_back(record);
    }
    return out;
}

std::string trustedPathRecord(const std::string& head, const std::string& user, const std::string& tail)
{
    return "AUDIT_TRAIL|Vorantis Suite|Trusted Path|1.0|" + head + "|user=" + user +
           " pid=" + std::to_string(::getpid()) + " utc=<ms> " + tail;
}

}  // namespace vexo::test
