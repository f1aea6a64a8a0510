// The three questions of the DNS client (A, SRV, PTR) and the site-qualified
// SRV names.
#include "net/dnsutil_looker.h"

#include "runtime/error_util.h"
#include "net/inet.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "net/dns_logger.h"

#include <netinet/in.h>

#include <vector>

namespace vexo {

namespace {

constexpr uint8_t OPCODE_QUERY = 0;

uint8_t queryFlags(bool recursionDesired) { return recursionDesired ? DNS_FLAG_RD : 0; }

bool isNameError(uint8_t rcode) { return rcode == 2 || rcode == 3; }

}  // namespace

void takeSrvAnswers(const DnsMessage& reply, SrvRecordList& records)
{
    NetBuf empty;
    NetBuf& message = reply.buffer ? *reply.buffer : empty;
    for (const DnsRecordPtr& answer : reply.answers) {
        // A CNAME or another type read as SRV data gives garbage fields, or a
        // failure that loses the whole answer.
        if (answer->type != DNS_TYPE_SRV) {
            VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "Skipping DNS answer %s of type %d: not an SRV record",
                     answer->name.c_str(), answer->type);
            continue;
        }
        records.push_back(SrvRecord::fromDnsRecord(*answer, message));
    }
    for (const DnsRecordPtr& additional : reply.additionals) {
        if (additional->type != DNS_TYPE_A)
            continue;
        const std::string address = HostRecord::fromDnsRecord(*additional)->address.toString();
        for (const SrvRecordPtr& record : records) {
            if (record->target == additional->name)
                record->addresses.push_back(address);
        }
    }
}

std::list<std::string> SrvQueryNames(const std::string& name)
{
    if (containsIgnoreCase(name, "._sites."))
        return {name};
    std::vector<std::string> labels;
    splitString(".", name, labels);
    if (labels.size() < 3)
        return {};
    std::string domain = labels[2];
    for (std::size_t i = 3; i < labels.size(); ++i)
        domain += "." + labels[i];
    Properties& props = Props();
    std::shared_ptr<const ValueList> sites = props.getValueList("agentrix.lookup.sites." + toLower(domain), "");
    if (!sites || sites->empty())
        sites = props.getValueList("agentrix.lookup.sites", "");
    if (!sites || sites->empty())
        return {name};
    std::list<std::string> names;
    for (const std::string& site : *sites)
        names.push_back(labels[0] + "." + labels[1] + "." + site + "._sites." + domain);
    return names;
}

HostentPtr NSLooker::lookup(const std::string& name, bool recursionDesired)
{
    DnsMessage message;
    message.reset(OPCODE_QUERY, queryFlags(recursionDesired));
    message.addQuestion(name, DNS_TYPE_A, DNS_CLASS_IN);
    const DnsMessagePtr reply = exchange(message);
    if (reply->rcode != 0 || reply->answers.empty()) {
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "No answers for DNS query looking up %s. Return Code: %d",
                 name.c_str(), reply->rcode);
        return HostentPtr();
    }
    return Hostent::fromAnswers(*reply);
}

void NSLooker::lookupSrv(const std::string& name, bool recursionDesired, SrvRecordList& records)
{
    const std::list<std::string> names = SrvQueryNames(name);
    if (names.empty()) {
        status = STATUS_BAD_NAME;
        throw BadDataException(__FILE__, __LINE__,
                               stringPrintf("Invalid srv record name for dns search:'%s'", name.c_str()), 0);
    }
    for (const std::string& queryName : names) {
        DnsMessage message;
        message.reset(OPCODE_QUERY, queryFlags(recursionDesired));
        message.addQuestion(queryName, DNS_TYPE_SRV, DNS_CLASS_IN);
        const DnsMessagePtr reply = exchange(message);
        if (reply->flags & DNS_FLAG_TC) {
            status = STATUS_TRUNCATED;
            throw TryAgainException(__FILE__, __LINE__, "DNS trunc, retry with tcp", 0);
        }
        if (isNameError(reply->rcode))
            continue;
        if (reply->rcode != 0)
            throw IOException(__FILE__, __LINE__, stringPrintf("DNS error looking up %s", name.c_str()), reply->rcode);
        takeSrvAnswers(*reply, records);
    }
}

HostentPtr NSLooker::lookupPtr(uint32_t address, bool recursionDesired)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    const std::string queryName = stringPrintf("%u.%u.%u.%u.in-addr.arpa", bytes[3], bytes[2], bytes[1], bytes[0]);
    DnsMessage message;
    message.reset(OPCODE_QUERY, queryFlags(recursionDesired));
    message.addQuestion(queryName, DNS_TYPE_PTR, DNS_CLASS_IN);
    const DnsMessagePtr reply = exchange(message);
    if (isNameError(reply->rcode))
        return HostentPtr();
    if (reply->rcode != 0)
        throw IOException(__FILE__, __LINE__, stringPrintf("DNS error looking up %s", queryName.c_str()),
                          reply->rcode);
    if (reply->answers.empty())
        return HostentPtr();
    HostentPtr host = Hostent::fromAnswers(*reply);
    if (host->addresses.empty())
        host->addresses.push_back(addrToString(AF_INET, &address));
    return host;
}

}  // namespace vexo
