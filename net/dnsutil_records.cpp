// Answer records turned into host records, service records and resolved
// hosts.
#include "net/dnsutil_codec.h"

#include <algorithm>

namespace vexo {

namespace {

void rewind(DnsRecord& record)
{
    record.data.setCursor(0);
    record.data.setByteOrder(0);
}

// The owner, type, class and TTL every converted record keeps; the data is
// rewound for reading.
template <typename Result>
std::shared_ptr<Result> convertedFrom(DnsRecord& record)
{
    auto out = std::make_shared<Result>();
    out->name = record.name;
    out->type = record.type;
    out->rrClass = record.rrClass;
    out->ttl = record.ttl;
    rewind(record);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::shared_ptr<HostRecord> HostRecord::fromDnsRecord(DnsRecord& record)
{
    auto host = convertedFrom<HostRecord>(record);
    const uint64_t length = record.data.size();
    // Anything but 4 bytes would be an IPv6 address, which NetAddr refuses.
    host->address.init(length == 4 ? NetAddr::IPV4 : NetAddr::IPV6, record.data.start(), length);
    return host;
}

std::shared_ptr<SrvRecord> SrvRecord::fromDnsRecord(DnsRecord& record, NetBuf& message)
{
    auto srv = convertedFrom<SrvRecord>(record);
    srv->priority = record.data.getUint16();
    srv->weight = record.data.getUint16();
    srv->port = record.data.getUint16();
    srv->target = GetDnsName(record.data, message, 0);
    return srv;
}

std::shared_ptr<Hostent> Hostent::fromAnswers(DnsMessage& reply)
{
    auto host = std::make_shared<Hostent>();
    NetBuf empty;
    NetBuf& message = reply.buffer ? *reply.buffer : empty;
    for (const DnsRecordPtr& record : reply.answers) {
        switch (record->type) {
        case DNS_TYPE_A: {
            if (!contains(host->aliases, record->name))
                host->aliases.push_back(record->name);
            if (host->name.empty())
                host->name = record->name;
            host->addresses.push_back(HostRecord::fromDnsRecord(*record)->address.toString());
            break;
        }
        case DNS_TYPE_CNAME:
            if (!contains(host->aliases, record->name))
                host->aliases.push_back(record->name);
            rewind(*record);
            host->name = GetDnsName(record->data, message, 0);
            break;
        case DNS_TYPE_PTR:
            rewind(*record);
            host->name = GetDnsName(record->data, message, 0);
            break;
        default:
            break;
        }
    }
    const auto self = std::find(host->aliases.begin(), host->aliases.end(), host->name);
    if (self != host->aliases.end())
        host->aliases.erase(self);
    return host;
}

}  // namespace vexo
