#include "smb/client/answerbounds.h"

#include <cstdio>

#include "runtime/error_util.h"
#include "smb/utils/bufguard.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

// Buffer offsets: the session header takes the first 4 bytes.
constexpr uint32_t kSessionHeaderSize = 4;
constexpr uint32_t kSmb2HeaderSize = 64;
constexpr uint32_t kSmb2BodyAt = kSessionHeaderSize + kSmb2HeaderSize;
constexpr uint32_t kSmb2StatusMoreProcessing = 0xC0000016;
constexpr uint32_t kSeverityError = 0xC0000000;
constexpr uint16_t kSmb2SessionSetup = 1;
constexpr uint16_t kSmb2QueryDirectory = 14;
constexpr uint32_t kSmb2StatusNoMoreFiles = 0x80000006;

// One SMB2 answer's data field: the body's fixed part, and where in it
// the offset (from the SMB2 header) and the length of the data are.
struct DataField {
    uint16_t command;
    const char* name;
    uint32_t fixedSize;
    uint32_t offsetAt;
    uint8_t offsetSize;
    uint32_t lengthAt;
    uint8_t lengthSize;
};

constexpr DataField kSmb2Fields[] = {
    {0, "NEGOTIATE security buffer", 64, 56, 2, 58, 2},
    {1, "SESSION_SETUP security buffer", 8, 4, 2, 6, 2},
    {5, "CREATE contexts", 88, 80, 4, 84, 4},
    {8, "READ data", 16, 2, 1, 4, 4},
    {11, "IOCTL output", 48, 32, 4, 36, 4},
    {14, "QUERY_DIRECTORY output", 8, 2, 2, 4, 4},
    {16, "QUERY_INFO output", 8, 2, 2, 4, 4},
};

// SMB1 READ_ANDX: WordCount 12, the 24 bytes of words, ByteCount.
constexpr uint8_t kSmb1ReadAndX = 0x2E;
constexpr uint32_t kSmb1HeaderSize = 32;
constexpr uint32_t kSmb1WordCountAt = kSessionHeaderSize + kSmb1HeaderSize;
constexpr uint8_t kReadAndXWords = 12;
constexpr uint32_t kReadAndXDataLengthAt = kSmb1WordCountAt + 11;
constexpr uint32_t kReadAndXDataOffsetAt = kSmb1WordCountAt + 13;
constexpr uint32_t kReadAndXFixedEnd = kSmb1HeaderSize + 1 + 2 * kReadAndXWords + 2;

uint32_t valueAt(NetBuf& msg, uint32_t at, uint8_t size)
{
    switch (size) {
    case 1:
        return msg.getUint8At(at);
    case 2:
        return msg.getUint16At(at);
    default:
        return msg.getUint32At(at);
    }
}

[[noreturn]] void refuse(const char* dialect, const char* what, uint64_t offset, uint64_t length, uint64_t from,
                         uint64_t size)
{
    char text[192];
    std::snprintf(text, sizeof(text), "Bad %s answer: %s at offset %llu, %llu bytes, not within bytes %llu to %llu",
                  dialect, what, static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                  static_cast<unsigned long long>(from), static_cast<unsigned long long>(size));
    throw SMBClientException(__FILE__, __LINE__, text, BAD_ANSWER_BOUNDS);
}

[[noreturn]] void refuseShort(const char* dialect, const char* what, uint64_t fixedEnd, uint64_t size)
{
    char text[160];
    std::snprintf(text, sizeof(text), "Bad %s answer: %s: the message ends at byte %llu, inside the fixed part of %llu",
                  dialect, what, static_cast<unsigned long long>(size), static_cast<unsigned long long>(fixedEnd));
    throw SMBClientException(__FILE__, __LINE__, text, BAD_ANSWER_BOUNDS);
}

// Offsets count from the protocol header; `size` is the message's from
// there on.
void checkWithin(const char* dialect, const char* what, uint64_t offset, uint64_t length, uint64_t fixedEnd,
                 uint64_t size)
{
    if (length == 0)
        return;
    if (offset < fixedEnd || offset > size || length > size - offset)
        refuse(dialect, what, offset, length, fixedEnd, size);
}

// What the SMB2 codec parses: a success, a set-up leg that asks for more,
// and a warning whose body is the command's own (an error body's 32-bit
// ByteCount at body offset 4 is 0), but the end of a directory search.
bool bodyIsRead(NetBuf& msg, uint16_t command, uint32_t status)
{
    if (status == 0)
        return true;
    if (command == kSmb2SessionSetup && status == kSmb2StatusMoreProcessing)
        return true;
    if (command == kSmb2QueryDirectory && status == kSmb2StatusNoMoreFiles)
        return false;
    return status < kSeverityError && msg.size() >= kSmb2BodyAt + 8 && msg.getUint32At(kSmb2BodyAt + 4) != 0;
}

}  // namespace

void checkSmb2AnswerBounds(NetBuf& msg, uint16_t command, uint32_t status)
{
    const DataField* field = nullptr;
    for (const DataField& each : kSmb2Fields)
        if (each.command == command)
            field = &each;
    if (field == nullptr)
        return;
    BufGuard keep(msg);
    msg.setByteOrder(1);
    if (!bodyIsRead(msg, command, status))
        return;
    const uint64_t size = msg.size() - kSessionHeaderSize;
    const uint64_t fixedEnd = kSmb2HeaderSize + field->fixedSize;
    if (size < fixedEnd)
        refuseShort("SMB2", field->name, fixedEnd, size);
    const uint32_t offset = valueAt(msg, kSmb2BodyAt + field->offsetAt, field->offsetSize);
    const uint32_t length = valueAt(msg, kSmb2BodyAt + field->lengthAt, field->lengthSize);
    checkWithin("SMB2", field->name, offset, length, fixedEnd, size);
}

void checkSmb1AnswerBounds(NetBuf& msg, uint8_t command, uint32_t status)
{
    if (command != kSmb1ReadAndX || status != 0)
        return;
    BufGuard keep(msg);
    msg.setByteOrder(1);
    const uint64_t size = msg.size() - kSessionHeaderSize;
    if (size < kReadAndXFixedEnd)
        refuseShort("SMB", "READ_ANDX data", kReadAndXFixedEnd, size);
    const uint8_t words = msg.getUint8At(kSmb1WordCountAt);
    if (words != kReadAndXWords) {
        char text[96];
        std::snprintf(text, sizeof(text), "Bad SMB answer: READ_ANDX with %u parameter words, not %u",
                      static_cast<unsigned>(words), static_cast<unsigned>(kReadAndXWords));
        throw SMBClientException(__FILE__, __LINE__, text, BAD_ANSWER_BOUNDS);
    }
    checkWithin("SMB", "READ_ANDX data", msg.getUint16At(kReadAndXDataOffsetAt),
                msg.getUint16At(kReadAndXDataLengthAt), kReadAndXFixedEnd, size);
}

}  // namespace vexo
