// bench-depends: vexo
// DNS stack costs: encoding one query (its 2 random ID bytes come from the
// Kerberos library, which opens a context for every call), decoding a
// 10-record SRV reply, and an answer-cache hit.
#include <benchmark/benchmark.h>

#include "net/dnscache.h"
#include "net/dnsutil_codec.h"
#include "runtime/random_util.h"

#include <memory>
#include <string>

namespace {

using namespace vexo;

void BM_QueryToNetBuf(benchmark::State& state)
{
    DnsMessage message;
    message.reset(0, DNS_FLAG_RD);
    message.addQuestion("_ldap._tcp.Default-First-Site-Name._sites.vexolab.test", DNS_TYPE_SRV, DNS_CLASS_IN);
    for (auto _ : state)
        benchmark::DoNotOptimize(message.toNetBuf());
}
BENCHMARK(BM_QueryToNetBuf);

// The random ID alone, to see what share of the encoding it takes.
void BM_GenerateTwoBytes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Generate(2));
}
BENCHMARK(BM_GenerateTwoBytes);

// A reply of 10 SRV answers, built with our own encoder and marked as a
// reply; targets are written uncompressed.
std::string srvReply()
{
    DnsMessage message;
    message.reset(0, DNS_FLAG_RD);
    message.addQuestion("_ldap._tcp.vexolab.test", DNS_TYPE_SRV, DNS_CLASS_IN);
    for (int i = 0; i < 10; ++i) {
        auto record = std::make_shared<DnsRecord>();
        record->name = "_ldap._tcp.vexolab.test";
        record->type = DNS_TYPE_SRV;
        record->rrClass = DNS_CLASS_IN;
        record->ttl = 600;
        record->data.setByteOrder(0);
        record->data.putUint16(0);
        record->data.putUint16(100);
        record->data.putUint16(389);
        record->data.putDnsName("dc" + std::to_string(i) + ".vexolab.test");
        message.answers.push_back(record);
    }
    const std::shared_ptr<NetBuf> bytes = message.toNetBuf();
    std::string wire(reinterpret_cast<const char*>(bytes->start()), bytes->size());
    wire[2] = static_cast<char>(wire[2] | 0x80);
    return wire;
}

void BM_DecodeSrvReply10(benchmark::State& state)
{
    const std::string wire = srvReply();
    for (auto _ : state) {
        auto buffer = std::make_shared<NetBuf>();
        buffer->setByteOrder(0);
        buffer->putData(wire.data(), wire.size());
        buffer->setCursor(0);
        DnsMessage reply(buffer);
        SrvRecordList records;
        for (const DnsRecordPtr& answer : reply.answers)
            records.push_back(SrvRecord::fromDnsRecord(*answer, *reply.buffer));
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_DecodeSrvReply10);

void BM_ReadFromCacheHit(benchmark::State& state)
{
    FlushDnsCache();
    WriteToCache(DNS_CACHE_HOST, "dc1.vexolab.test", "dc1.vexolab.test 10.77.0.10");
    std::string value;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadFromCache(DNS_CACHE_HOST, "dc1.vexolab.test", value));
    FlushDnsCache();
}
BENCHMARK(BM_ReadFromCacheHit);

}  // namespace
