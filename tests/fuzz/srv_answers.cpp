// fuzz-depends: vexo
// Bytes as a DNS reply to an SRV query: the SRV answers taken and the A
// records of the additional section joined to the records whose target
// they name. Only the library's exceptions may come out, and every joined
// address is a dotted IPv4 text.
#include "net/dnsutil_codec.h"
#include "net/dnsutil_looker.h"
#include "runtime/error_util.h"
#include "tests/fuzz/dns_fuzz_reply.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const DnsMessagePtr reply = decodeFuzzReply(data, size);
    if (!reply)
        return 0;
    SrvRecordList records;
    try {
        takeSrvAnswers(*reply, records);
    } catch (const VEXOException&) {
        return 0;
    }
    for (const SrvRecordPtr& record : records) {
        for (const std::string& address : record->addresses) {
            struct in_addr parsed;
            if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
                __builtin_trap();
        }
    }
    return 0;
}
