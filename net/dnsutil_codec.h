// DNS messages in memory and on the wire (RFC 1035): the query encoder, the
// reply decoder, the compressed-name reader, and the conversions of answer
// records into the results the rest of the library passes around (host
// records, service records, resolved hosts). Every record and message is
// held through a shared pointer; lists keep the order in which records were
// added or read. Channel "dns.resolver".
//
// Replies are outside bytes: every read is bounds-checked by NetBuf, and a
// failure raises out of the decoding constructor, so a caller never sees a
// half-decoded message.
#pragma once

#include "net/netaddr.h"
#include "wire/netbuf.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace vexo {

// Record types and the one class the system asks for.
enum DnsType : int {
    DNS_TYPE_A = 1,
    DNS_TYPE_CNAME = 5,
    DNS_TYPE_PTR = 12,
    DNS_TYPE_SRV = 33,
};
constexpr int DNS_CLASS_IN = 1;

// Bits of DnsMessage::flags (the header bits between OPCODE and RCODE,
// shifted down by four).
enum DnsFlag : uint8_t {
    DNS_FLAG_AA = 0x40,
    DNS_FLAG_TC = 0x20,  // truncated
    DNS_FLAG_RD = 0x10,  // recursion desired
    DNS_FLAG_RA = 0x08,
};

// Longest decoded name and label.
constexpr size_t DNS_MAX_NAME = 253;
constexpr int DNS_MAX_POINTER_DEPTH = 10;

struct QueryRecord {
    std::string name;
    int type = 0;
    int rrClass = 0;
};

struct DnsRecord {
    std::string name;  // owner name, decompressed
    int type = 0;
    int rrClass = 0;
    uint32_t ttl = 0;
    NetBuf data;  // exactly the RDATA bytes, big-endian, cursor at the start
};

using QueryRecordPtr = std::shared_ptr<QueryRecord>;
using DnsRecordPtr = std::shared_ptr<DnsRecord>;
using DnsRecordList = std::list<DnsRecordPtr>;

class DnsMessage {
public:
    // An empty message: header fields 0, no buffer, empty lists.
    DnsMessage();
    // Decodes a reply read from the buffer's cursor. Raises VIRovException
    // "DNS Header - Not a reply packet" (1) without the QR bit,
    // NetBufException for data that ends inside a field or a pointer past
    // the end, BadDataException for bad labels and names. Keeps the buffer
    // in `buffer`, rewound to its start.
    explicit DnsMessage(const std::shared_ptr<NetBuf>& reply);
    virtual ~DnsMessage();

    // Header and lists for a new query.
    void reset(uint8_t opcode, uint8_t flags);
    void addQuestion(const std::string& name, int type, int rrClass);
    // Encodes the message as a query into a new big-endian buffer (cursor
    // after the last byte) and gives the message a fresh random `id` first.
    // Names go through NetBuf::putDnsName (BadDataException for names over
    // 253 characters or labels of 64 and more); KerberosException when no
    // random bytes can be had.
    std::shared_ptr<NetBuf> toNetBuf();
    // The four counts from the list sizes.
    void updateCounts();
    // The first authority record, null when there is none.
    DnsRecordPtr firstAuthority() const;

    uint8_t opcode = 0;
    uint8_t rcode = 0;
    uint8_t flags = 0;
    uint16_t qdCount = 0;
    uint16_t anCount = 0;
    uint16_t nsCount = 0;
    uint16_t arCount = 0;
    uint16_t id = 0;
    std::shared_ptr<NetBuf> buffer;  // the decoded reply; null for a query
    std::list<QueryRecordPtr> questions;
    DnsRecordList answers;
    DnsRecordList authorities;
    DnsRecordList additionals;

private:
    void writeRecords(NetBuf& out, const DnsRecordList& records) const;
    void readRecords(NetBuf& in, uint16_t count, DnsRecordList& records);
};

using DnsMessagePtr = std::shared_ptr<DnsMessage>;

// Reads one possibly compressed name at the cursor of `source`; pointers are
// followed in `message` (the whole reply), whose cursor is put back. Callers
// pass depth 0. The result is trimmed; a name over 253 characters, a label
// length of 64-191, or a name holding a byte a host name may not hold
// (0x00-0x20, 0x7F, ':' or ',') raises BadDataException; a pointer at or
// past the end of `message` raises NetBufException (3). A zero pointer, a
// pointer to itself and more than ten nested pointers end the name with a
// WARN record.
std::string GetDnsName(NetBuf& source, NetBuf& message, int depth);

struct HostRecord {
    std::string name;
    int type = 0;
    int rrClass = 0;
    uint32_t ttl = 0;
    NetAddr address;

    // IPv4 from 4 RDATA bytes; any other length is refused by NetAddr.
    static std::shared_ptr<HostRecord> fromDnsRecord(DnsRecord& record);
};

struct SrvRecord {
    std::string name;
    int type = 0;
    int rrClass = 0;
    uint32_t ttl = 0;
    int priority = 0;
    int port = 0;
    int weight = 0;
    std::string target;
    std::vector<std::string> addresses;  // glue from the additional section

    // PRIORITY, WEIGHT, PORT, TARGET from the RDATA (the type is not
    // examined); compressed targets resolve against `message`.
    static std::shared_ptr<SrvRecord> fromDnsRecord(DnsRecord& record, NetBuf& message);
};

using HostRecordPtr = std::shared_ptr<HostRecord>;
using SrvRecordPtr = std::shared_ptr<SrvRecord>;
using SrvRecordList = std::list<SrvRecordPtr>;

// A resolved host: canonical name, aliases, dotted-quad addresses. Lookups
// that find nothing return a null HostentPtr.
struct Hostent {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::string> addresses;

    // From the answers of a decoded reply: A records give addresses (the
    // first owner becomes the name), CNAME records move the name to their
    // target, PTR records set it; owners become aliases, the final name is
    // taken out of them.
    static std::shared_ptr<Hostent> fromAnswers(DnsMessage& reply);
};

using HostentPtr = std::shared_ptr<Hostent>;

}  // namespace vexo
