// The audit records a sandboxed test body's syslog received, in a form a
// test can compare whole: the record's time (milliseconds since 1970)
// replaced by "<ms>". Use inside Sandbox::run. No GoogleTest in here.
#pragma once

#include <string>
#include <vector>

namespace vexo::test {

// The datagrams that arrived so far holding "AUDIT_TRAIL|", each from there
// on with its "utc=" digits replaced by "<ms>"; the others are dropped.
std::vector<std::string> syslogAuditRecords();

// The record of a "Trusted Path" event of this process in that form:
// "AUDIT_TRAIL|Vorantis Suite|Trusted Path|1.0|" + head + "|user=" + user +
// " pid=<this process> utc=<ms> " + tail.
std::string trustedPathRecord(const std::string& head, const std::string& user, const std::string& tail);

}  // namespace vexo::test
