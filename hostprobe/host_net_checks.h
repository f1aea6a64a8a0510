// hostprobe's host-side network checks and the small socket probes of the
// domain checks: netcheck.sh, "IP Diagnostics", the local SSH banner and
// "WHATSSH", the /etc/hosts syntax check, and the TCP and SMB port probes.
// runNetCheckScript and checkSshVersion are declared in check_groups.h.
#pragma once

#include <netinet/in.h>

#include <istream>
#include <string>

namespace vexo {

// "IP Diagnostics" through the chosen resolver: local addresses and their
// reverse names into hostAddresses and hostNames. Nothing when no resolver
// was chosen.
void ipDiagnostics();

// First line the SSH server on 127.0.0.1:22 sends (a CR before the LF
// stays), or "" when there is none.
std::string getLocalSshBanner();

// Syntax check of /etc/hosts; prints its findings to the log stream.
void checkEtcHosts();
// The same over any stream; `in` may be in a failed state (no lines).
void checkEtcHosts(std::istream& in);

// TCP connect with a 10-second wait: PROBE_ANSWERED, PROBE_TIMEOUT or
// PROBE_FAILED.
int connectPortWithTimeout(const sockaddr_in& address);

// Waits until fd is readable or has an exceptional condition, at most
// `seconds`: > 0 ready, 0 time-out, -1 error (errno set).
int waitSocket(int fd, int seconds);

// SMB negotiate against the address: PROBE_ANSWERED, PROBE_TIMEOUT or
// PROBE_FAILED (the error text is printed).
int probeSmbPort(const sockaddr_in& address);

}  // namespace vexo
