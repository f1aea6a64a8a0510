// fuzz-depends: vexo_msrpc
// Received PDUs are outside bytes: the first byte chooses the reader (recv,
// the bind_ack check, a call with its fragments), the rest is the PDU the
// transport serves. Every path must end in a result or an exception of the
// library's family.
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "msrpc/rpcclient.h"
#include "runtime/error_util.h"
#include "tests/fuzz/rpc_fuzz_transport.h"
#include "wire/netbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto transport = std::make_shared<vexo::fuzz::ReplayTransport>(data + 1, size - 1);
    vexo::RPCClient client(transport);
    try {
        vexo::NetBuf buffer;
        vexo::RpcHeader header;
        switch (data[0] % 3) {
        case 0:
            client.recv(buffer, header);
            break;
        case 1:
            transport->read(buffer);
            client.recvCommonBindResp(12, buffer, header);
            break;
        default: {
            vexo::NetBuf in;
            in.putUint32(0);
            client.transaction(1, in, buffer);
            buffer.getBytes(buffer.remaining());
            break;
        }
        }
    } catch (const VEXOException&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
