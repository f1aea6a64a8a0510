// The pieces of the controller service probe (NetworkState::ProbePorts):
// the UDP Kerberos probe and its fixed request, and the SNTP probe.
#pragma once

#include "discovery/dcinfo.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo {

// A KDC request for a port probe, DER: [APPLICATION 10] with pvno 5, the
// given msg-type, kdc-options 0, no padata, no cname, the realm, sname
// {nameType, nameParts}, till "19700101000000Z", nonce 0, etype {42}. Any
// answer from the KDC shows that its UDP port is open.
std::vector<uint8_t> encodeProbeAsReq(int32_t messageType, std::string_view realm, int32_t nameType,
                                      const std::vector<std::string>& nameParts);

// The constant request of the controller service probe: encodeProbeAsReq
// with msg-type 0, realm "KERBEROS.PORT" and sname "probe" (name-type 1).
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
