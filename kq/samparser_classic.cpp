// The classic form of the application data: a big-endian binary record as
// hexadecimal text, a 39-byte header (body offset, time box, start, end,
// reserved byte) and a body per kind.
#include <cstdint>

#include "kq/samparser.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/safe_util.h"

namespace vexo::sam {

namespace {

// The offsets add up to the header size: byte 0 holds the body offset, the time box fills 1 to 21,
// start 22 to 29, end 30 to 37, and the reserved byte is 38, which makes 39. Moving one field
// means changing these constants and FormatClassicHeader together.
constexpr size_t kHeaderBytes = 39;
constexpr size_t kTimeboxOffset = 1;
constexpr size_t kStartOffset = 22;
// The largest length the two-byte prefix of a string can state.
constexpr size_t kMaxString = 65535;

// Audit bits of a classic role's system rights.
constexpr int kAuditLevel0Bit = 0x10;
constexpr int kAuditLevel2Bit = 0x20;

// Takes the caller's line number, so the exception points at the check that failed and not at this
// helper.
[[noreturn]] void badData(int line) { throw BadDataException(__FILE__, line, kBadAppData, 0); }

// The bool parameter turns a masked flag into 0 or 1 whatever its bit position, so the byte
// written is "00" or "01".
std::string hexByte(bool set) { return HexInt(set ? 1 : 0, 8); }

}  // namespace

// ---- Reader ----

HexDataReader::HexDataReader(const std::string& text)
{
    // Two digits make one byte, so an odd count cannot be a whole record. Empty text passes and
    // gives a reader in which the first read raises.
    if (text.size() % 2 != 0)
        badData(__LINE__);
    m_bytes.resize(text.size() / 2);
    if (!m_bytes.empty())
        hexToBytes(text, m_bytes.data(), m_bytes.size());
}

// Each read calls this before it touches the buffer or moves m_pos, so a short record raises with
// the position unchanged.
void HexDataReader::need(size_t n) const
{
    if (remaining() < n)
        badData(__LINE__);
}

void HexDataReader::seek(size_t pos)
{
    // A position equal to the size is accepted: it means nothing is left, and the next read
    // raises.
    if (pos > m_bytes.size())
        badData(__LINE__);
    m_pos = pos;
}

uint8_t HexDataReader::readByte()
{
    need(1);
    return m_bytes[m_pos++];
}

uint16_t HexDataReader::read16()
{
    need(2);
    // Big-endian: the bytes 01 02 give 0x0102, which is 258.
    const uint16_t value = static_cast<uint16_t>((m_bytes[m_pos] << 8) | m_bytes[m_pos + 1]);
    m_pos += 2;
    return value;
}

uint32_t HexDataReader::read32()
{
    need(4);
    const uint32_t value = getBE32(&m_bytes[m_pos]);
    m_pos += 4;
    return value;
}

uint64_t HexDataReader::read64()
{
    need(8);
    // Both halves are held in 64 bits because shifting a 32-bit value by 32 is undefined.
    const uint64_t high = getBE32(&m_bytes[m_pos]);
    const uint64_t low = getBE32(&m_bytes[m_pos + 4]);
    m_pos += 8;
    return (high << 32) | low;
}

std::string HexDataReader::readString()
{
    // The prefix counts bytes, not hex digits: 0003616263 reads as "abc", and 0000 as an empty
    // string.
    const uint16_t length = read16();
    return readBytes(length);
}

std::string HexDataReader::readBytes(size_t n)
{
    need(n);
    // Built from pointer and length, so zero bytes inside the data survive, as the binary time box
    // needs.
    std::string bytes(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
    m_pos += n;
    return bytes;
}

// ---- Writer pieces ----

std::string HexInt(uint64_t value, int width)
{
    // Four bytes are enough for every width, since the 64-bit form writes its upper half as
    // literal zeros.
    uint8_t bytes[4];
    switch (width) {
    case 8:
        bytes[0] = static_cast<uint8_t>(value);
        return bytesToHex(bytes, 1);
    case 16:
        putBE16(bytes, static_cast<uint32_t>(value & 0xFFFF));
        return bytesToHex(bytes, 2);
    case 64:
        // Only the low 32 bits of value are written; the header times passed in here are uint32_t,
        // so they fit.
        putBE32(bytes, static_cast<uint32_t>(value));
        return "00000000" + bytesToHex(bytes, 4);
    default:
        putBE32(bytes, static_cast<uint32_t>(value));
        return bytesToHex(bytes, 4);
    }
}

std::string HexString(const std::string& value)
{
    // Without this check the 16-bit length would wrap: 65536 bytes would be announced as 0 and the
    // reader would take the text for the next fields.
    if (value.size() > kMaxString)
        badData(__LINE__);
    return HexInt(value.size(), 16) + bytesToHex(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

std::string FormatClassicHeader(const std::string& timebox, uint32_t start, uint32_t end)
{
    // The box always leaves here at its fixed length, because the fields after it are found by
    // offset: empty becomes all 0xFF, a short one is padded with 0xFF, a long one is cut.
    std::string box = timebox.empty() ? std::string(kTimeboxBytes, '\xFF') : timebox.substr(0, kTimeboxBytes);
    box.resize(kTimeboxBytes, '\xFF');
    return HexInt(kHeaderBytes, 8) + bytesToHex(reinterpret_cast<const uint8_t*>(box.data()), box.size()) +
           HexInt(start, 64) + HexInt(end, 64) + HexInt(0, 8);
}

// ---- Readers ----

void ParseClassicRoleData(const std::string& text, std::string& timebox, int& sysrights)
{
    HexDataReader reader(text);
    reader.seek(kTimeboxOffset);
    timebox = reader.readBytes(kTimeboxBytes);
    // Both audit bits are cleared before the property decides, so the incoming ones never survive;
    // the other rights are kept. With sysrights 0x31, level 2 gives 0x21, while level 1 or an
    // unset property gives 0x01.
    sysrights &= ~(kAuditLevel0Bit | kAuditLevel2Bit);
    const long level = Props().getInt("agentrix.classiczone.auditlevel", -1);
    if (level == 0)
        sysrights |= kAuditLevel0Bit;
    else if (level == 2)
        sysrights |= kAuditLevel2Bit;
}

void ParseClassicPamData(const std::string& text, std::string& application)
{
    HexDataReader reader(text);
    // The first byte says where the body starts, so the reader follows the record's own offset
    // instead of assuming 39.
    reader.seek(reader.readByte());
    application = reader.readString();
}

void ParseClassicCommandData(const std::string& text, std::string& command, int& form, std::string& runas,
                             int& priority, int& umask, std::string& keepEnv, std::string& delEnv,
                             std::string& path, std::string& addEnv, int& flags)
{
    if (text.size() < 2)
        badData(__LINE__);
    HexDataReader reader(text);
    // The tests below only add bits, so flags has to start from zero.
    flags = 0;
    reader.seek(reader.readByte());
    command = reader.readString();
    form = reader.readByte();
    runas = reader.readString();
    if (reader.readByte() != 0)
        flags |= CLASSIC_FLAG_1;
    if (reader.readByte() != 0)
        flags |= CLASSIC_FLAG_2;
    if (reader.readByte() != 0)
        flags |= CLASSIC_FLAG_4;
    priority = reader.read16();
    if (reader.readByte() != 0)
        flags |= CLASSIC_FLAG_8;
    umask = static_cast<int>(reader.read32());
    if (reader.readByte() != 0)
        flags |= CLASSIC_FLAG_10;
    keepEnv = reader.readString();
    delEnv = reader.readString();
    path = reader.readString();
    // A record may end after path; addEnv then keeps whatever the caller put in it.
    if (reader.remaining() == 0)
        return;
    if (reader.readByte() != 0)
        flags |= CLASSIC_FLAG_10;
    addEnv = reader.readString();
}

void ParseClassicAssignmentData(const std::string& text, long& start, long& end)
{
    HexDataReader reader(text);
    // The times sit in the header, so this seeks to a fixed offset; reading start leaves the
    // position on end.
    reader.seek(kStartOffset);
    start = static_cast<long>(reader.read64());
    end = static_cast<long>(reader.read64());
}

void ParseClassicApplicationData(const std::string& text, bool& enabled)
{
    HexDataReader reader(text);
    reader.seek(reader.readByte());
    enabled = reader.readByte() != 0;
}

// ---- Writers ----

std::string FormatClassicRoleData(const std::string& timebox) { return FormatClassicHeader(timebox); }

std::string FormatClassicPamData(const std::string& application)
{
    return FormatClassicHeader("") + HexString(application);
}

// The order and width of the fields must match ParseClassicCommandData, which reads them in
// sequence with no tags to resynchronise on. A umask of octal 022 is 18 and is written as
// "00000012".
std::string FormatClassicCommandData(const std::string& command, int form, const std::string& runas, int priority,
                                     int umask, const std::string& keepEnv, const std::string& delEnv,
                                     const std::string& path, const std::string& addEnv, int flags)
{
    return FormatClassicHeader("") + HexString(command) + HexInt(static_cast<uint32_t>(form), 8) +
           HexString(runas) + hexByte(flags & CLASSIC_FLAG_1) + hexByte(flags & CLASSIC_FLAG_2) +
           hexByte(flags & CLASSIC_FLAG_4) + HexInt(static_cast<uint32_t>(priority), 16) +
           hexByte(flags & CLASSIC_FLAG_8) + HexInt(static_cast<uint32_t>(umask), 32) +
           hexByte(flags & CLASSIC_FLAG_10) + HexString(keepEnv) + HexString(delEnv) + HexString(path) +
           hexByte(!addEnv.empty()) + HexString(addEnv);
}

// An assignment has no body: its whole content is the two times in the header.
std::string FormatClassicAssignmentData(uint32_t start, uint32_t end) { return FormatClassicHeader("", start, end); }

std::string FormatClassicApplicationData(uint8_t enabled) { return FormatClassicHeader("") + HexInt(enabled, 8); }

}  // namespace vexo::sam
