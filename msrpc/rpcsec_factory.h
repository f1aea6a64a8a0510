// NewRpcSec: the one place where the providers of the RPC client are made,
// by DCE auth type: 0 none, 10 NTLM (the machine account from the keytab),
// 68 the NETLOGON secure channel, 16 Kerberos and 9 SPNEGO (for
// "host/<server>" from the credential cache). Absent strings are null;
// present but empty ones are accepted. The session key is never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexo {

class RpcSec;

// RPCException 0xC000000D "Missing domain or host" (10), "Missing domain,
// host, or session key" (68), "Missing host or credential cache name" (9,
// 16); 0xC0020053 "Unsupported RPC authenticator" for any other type.
std::unique_ptr<RpcSec> NewRpcSec(int32_t type, const std::string* domain, const std::string* host,
                                  const std::string* sessKey, uint32_t negFlags, const std::string* server,
                                  const std::string* ccacheName);

}  // namespace vexo
