// DNS messages: encoding a query, decoding a reply.
#include "net/dnsutil_codec.h"

#include "runtime/ulkexcept.h"
#include "runtime/random_util.h"
#include "runtime/shredder.h"

namespace vexo {

namespace {

constexpr uint16_t QR_BIT = 0x8000;

}  // namespace

DnsMessage::DnsMessage() = default;

DnsMessage::~DnsMessage() = default;

DnsMessage::DnsMessage(const std::shared_ptr<NetBuf>& reply) : buffer(reply)
{
    NetBuf& in = *reply;
    in.setByteOrder(0);
    const uint16_t replyId = in.getUint16();
    const uint16_t word = in.getUint16();
    if ((word & QR_BIT) == 0)
        throw VIRovException(__FILE__, __LINE__, "DNS Header - Not a reply packet", 1);
    id = replyId;
    rcode = static_cast<uint8_t>(word & 0x0F);
    flags = static_cast<uint8_t>((word >> 4) & 0x7F);
    opcode = static_cast<uint8_t>((word >> 11) & 0x0F);
    qdCount = in.getUint16();
    anCount = in.getUint16();
    nsCount = in.getUint16();
    arCount = in.getUint16();
    for (uint16_t i = 0; i < qdCount; ++i) {
        auto question = std::make_shared<QueryRecord>();
        question->name = GetDnsName(in, in, 0);
        question->type = in.getUint16();
        question->rrClass = in.getUint16();
        questions.push_back(std::move(question));
    }
    readRecords(in, anCount, answers);
    readRecords(in, nsCount, authorities);
    readRecords(in, arCount, additionals);
    in.setCursor(0);
}

void DnsMessage::readRecords(NetBuf& in, uint16_t count, DnsRecordList& records)
{
    for (uint16_t i = 0; i < count; ++i) {
        auto record = std::make_shared<DnsRecord>();
        record->name = GetDnsName(in, in, 0);
        record->type = in.getUint16();
        record->rrClass = in.getUint16();
        record->ttl = in.getUint32();
        const uint16_t length = in.getUint16();
        const uint8_t* bytes = in.getDataPointer(length);
        record->data.setByteOrder(0);
        record->data.putData(bytes, length);
        record->data.setCursor(0);
        records.push_back(std::move(record));
    }
}

void DnsMessage::reset(uint8_t newOpcode, uint8_t newFlags)
{
    id = 0;
    rcode = 0;
    qdCount = anCount = nsCount = arCount = 0;
    opcode = newOpcode;
    flags = newFlags;
    questions.clear();
    answers.clear();
    authorities.clear();
    additionals.clear();
}

void DnsMessage::addQuestion(const std::string& name, int type, int rrClass)
{
    auto question = std::make_shared<QueryRecord>();
    question->name = name;
    question->type = type;
    question->rrClass = rrClass;
    questions.push_back(std::move(question));
}

std::shared_ptr<NetBuf> DnsMessage::toNetBuf()
{
    auto out = std::make_shared<NetBuf>();
    out->reset();
    out->setByteOrder(0);
    {
        const Shredder random(Generate(2));
        id = static_cast<uint16_t>((static_cast<uint8_t>(random.data()[0]) << 8) |
                                   static_cast<uint8_t>(random.data()[1]));
    }
    out->putUint16(id);
    out->putUint16(static_cast<uint16_t>(((flags & 0x7F) << 4) | (opcode << 11)));
    out->putUint16(static_cast<uint16_t>(questions.size()));
    out->putUint16(static_cast<uint16_t>(answers.size()));
    out->putUint16(static_cast<uint16_t>(authorities.size()));
    out->putUint16(static_cast<uint16_t>(additionals.size()));
    for (const QueryRecordPtr& question : questions) {
        out->putDnsName(question->name);
        out->putUint16(static_cast<uint16_t>(question->type));
        out->putUint16(static_cast<uint16_t>(question->rrClass));
    }
    writeRecords(*out, answers);
    writeRecords(*out, authorities);
    writeRecords(*out, additionals);
    return out;
}

void DnsMessage::writeRecords(NetBuf& out, const DnsRecordList& records) const
{
    for (const DnsRecordPtr& record : records) {
        out.putDnsName(record->name);
        out.putUint16(static_cast<uint16_t>(record->type));
        out.putUint16(static_cast<uint16_t>(record->rrClass));
        out.putUint32(record->ttl);
        out.putUint16(static_cast<uint16_t>(record->data.size()));
        out.putData(record->data.start(), record->data.size());
    }
}

void DnsMessage::updateCounts()
{
    qdCount = static_cast<uint16_t>(questions.size());
    anCount = static_cast<uint16_t>(answers.size());
    nsCount = static_cast<uint16_t>(authorities.size());
    arCount = static_cast<uint16_t>(additionals.size());
}

DnsRecordPtr DnsMessage::firstAuthority() const
{
    return authorities.empty() ? DnsRecordPtr() : authorities.front();
}

}  // namespace vexo
