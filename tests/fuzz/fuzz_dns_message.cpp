// fuzz-depends: vexo
// DNS replies are outside bytes: the decoder, the host entry built from the
// answers and every record read as a service record must fail only with the
// library's exceptions. Seeds: tests/fixtures/dns/.
#include "net/dnsutil_codec.h"
#include "runtime/error_util.h"
#include "tests/fuzz/dns_fuzz_reply.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const DnsMessagePtr reply = decodeFuzzReply(data, size);
    if (!reply)
        return 0;
    try {
        Hostent::fromAnswers(*reply);
    } catch (const VEXOException&) {
    }
    for (const DnsRecordList* section : {&reply->answers, &reply->authorities, &reply->additionals}) {
        for (const DnsRecordPtr& record : *section) {
            try {
                SrvRecord::fromDnsRecord(*record, *reply->buffer);
            } catch (const VEXOException&) {
            }
        }
    }
    return 0;
}
