#include "msrpc/rpcsec_factory.h"

#include "msrpc/rpcerror.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpcsec_kerberos.h"
#include "msrpc/rpcsec_ntlm.h"
#include "msrpc/schannel.h"
#include "runtime/log.h"

namespace vexo {

namespace {

constexpr uint32_t kMissing = 0xC000000D;
constexpr uint32_t kUnsupported = 0xC0020053;

const char* text(const std::string* value) { return value != nullptr ? value->c_str() : "<NULL>"; }

}  // namespace

std::unique_ptr<RpcSec> NewRpcSec(int32_t type, const std::string* domain, const std::string* host,
                                  const std::string* sessKey, uint32_t negFlags, const std::string* server,
                                  const std::string* ccacheName)
{
    VEXO_LOG(getLogger("smb.rpc.rpcsec"), Logger::DEBUG,
             "NewRpcSec: type=%d domain=%s host=%s sessKey=%p negFlags=%x server=%s ccachename=%s", type,
             text(domain), text(host), static_cast<const void*>(sessKey), negFlags, text(server), text(ccacheName));
    switch (type) {
    case RpcSec::AUTH_NONE:
        return std::make_unique<RpcSec>();
    case RpcSec::AUTH_NTLMSSP:
        if (domain == nullptr || host == nullptr)
            raiseRpc(__FILE__, __LINE__, kMissing, "Missing domain or host");
        return std::make_unique<RpcSecNtlm>(*domain, *host, "", "");
    case RpcSec::AUTH_NETLOGON:
        if (domain == nullptr || host == nullptr || sessKey == nullptr)
            raiseRpc(__FILE__, __LINE__, kMissing, "Missing domain, host, or session key");
        return std::make_unique<RpcSecChannel>(*domain, *host, *sessKey, negFlags);
    case RpcSec::AUTH_KERBEROS:
    case RpcSec::AUTH_SPNEGO: {
        if (server == nullptr || ccacheName == nullptr)
            raiseRpc(__FILE__, __LINE__, kMissing, "Missing host or credential cache name");
        auto provider = std::make_unique<RpcSecKerberos>("host/" + *server, *ccacheName);
        if (type == RpcSec::AUTH_SPNEGO)
            provider->useSpnego(true);
        return provider;
    }
    default:
        raiseRpc(__FILE__, __LINE__, kUnsupported, "Unsupported RPC authenticator");
    }
}

}  // namespace vexo
