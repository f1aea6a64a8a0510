// The pieces of the controller service probe (NetworkState::ProbePorts):
// the UDP Kerberos probe and its fixed request, and the SNTP probe.
#pragma once

#include "discovery/dcinfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

// The constant KDC request of the UDP Kerberos probe, DER: AS-REQ with pvno 5,
// msg-type 10 (AS-REQ), kdc-options 0, no padata, no cname, realm "KERBEROS.PORT",
// sname "probe" (name-type 1), till "19700101000000Z", nonce 0, etype {42}.
// Any answer from the KDC shows that UDP port 88 is open.
const std::vector<uint8_t>& probeAsReq();

// Sends probeAsReq() to address:88 over UDP once per number of
// "dc.deep.sweep.pattern" (seconds; connect, write and read of one attempt
// share that time-out) until some datagram comes back. True when one did.
// record names the domain the probe is for.
bool TryKerbUdp(const DCInfo& record, const std::string& address);

// Up to three SNTP queries of address; true at the first answer. Each
// failure of the system's exception family is logged at DEBUG
// "TryNTP attempt %d: %s"; other exceptions pass to the caller.
bool TryNTP(const std::string& address);

}  // namespace vexo
