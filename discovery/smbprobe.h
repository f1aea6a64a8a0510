// Whether an SMB server answers: one SMB1 NEGOTIATE over NetBIOS session
// framing to a TCP address, and any reply byte counts. No session is made.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::smbprobe {

// Results of ProbeSmbNegotiate.
inline constexpr int SMB_PROBE_OK = 0;       // at least one byte came back
inline constexpr int SMB_PROBE_FAILED = 1;   // no socket/connection, an error, or closed without data
inline constexpr int SMB_PROBE_TIMEOUT = 62; // the write or the read timed out

// Connects to address (IPv4, port set by the caller) and sends the
// negotiate request; connect, write and read each get the full
// "agentrix.tcp.connect.timeout" (default 10 s). On failure errorText gets
// the reason; on success it is left alone. SIGPIPE from a closed peer is held
// off in the calling thread only; the process disposition never changes.
int ProbeSmbNegotiate(const struct sockaddr_in& address, std::string& errorText);

// "<n> <strerror(n)>", e.g. "111 Connection refused".
std::string errnoText(int n);

// The request bytes: 73 with the SMB2 dialects, 51 with "NT LM 0.12" alone
// ("smb.negotiate.smb2" false).
std::vector<uint8_t> buildNegotiateRequest();

}  // namespace vexo::smbprobe
