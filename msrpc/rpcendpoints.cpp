// The well-known endpoints: a name and the interface it binds.
#include <strings.h>

#include <array>

#include "msrpc/rpcclient.h"
#include "msrpc/rpcerror.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/guid.h"

namespace vexo {

namespace {

RpcEndPoint row(const char* name, const char* uuid, uint16_t major, uint16_t minor)
{
    RpcEndPoint e{name, {}};
    const GuidBytes wire = guidFromString(uuid);  // display text to wire order
    std::copy(std::begin(wire.b), std::end(wire.b), e.iface.uuid);
    e.iface.majorVersion = major;
    e.iface.minorVersion = minor;
    return e;
}

const std::array<RpcEndPoint, 6>& endPoints()
{
    static const std::array<RpcEndPoint, 6> table = {
        row("NETLOGON", "12345678-1234-abcd-ef00-01234567cffb", 1, 0),
        row("SAMR", "12345778-1234-abcd-ef00-0123456789ac", 1, 0),
        row("LSARPC", "12345778-1234-abcd-ef00-0123456789ab", 0, 0),
        row("EPM", "e1af8308-5d1f-11c9-91a4-08002b14a0fa", 3, 0),
        row("DRSUAPI", "e3514235-4b06-11d1-ab04-00c04fc2dcd2", 4, 0),
        row("SPOOLSS", "12345678-1234-abcd-ef00-0123456789ab", 1, 0),
    };
    return table;
}

}  // namespace

const RpcEndPoint& RPCClient::getEndPoint(const std::string& name)
{
    for (const RpcEndPoint& e : endPoints()) {
        if (strcasecmp(e.name, name.c_str()) == 0)
            return e;
    }
    raiseRpc(__FILE__, __LINE__, 1700, "RPCClient::getEndPoint - Not Found: %s", name.c_str());
}

bool RPCClient::isKnownEndPoint(const std::string& name)
{
    try {
        getEndPoint(name);
        return true;
    } catch (const RPCException&) {
        const LoggerPtr log = getLogger("smb.rpc.rpcclient");
        if (log && log->isLevelEnabled(Logger::TRACE))
            log->log(Logger::TRACE, __FILE__, __LINE__, "isKnownEndPoint", "%s - Not a well-known endpoint name",
                     name.c_str());
        return false;
    }
}

}  // namespace vexo
