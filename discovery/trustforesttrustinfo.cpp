#include "discovery/trustforesttrustinfo.h"

#include "runtime/error_util.h"

namespace vexo {

namespace {

// Type of the records that carry a top-level name.
constexpr unsigned char kTopLevelName = 0;
// Flags, timestamp and type follow RecordLength inside every record.
constexpr std::int64_t kRecordHeader = 4 + 8 + 1;

[[noreturn]] void overrun(const char* reader)
{
    throw BadDataException(__FILE__, __LINE__, std::string(reader) + " buffer overrun in TrustForestTrustInfo", 0);
}

}  // namespace

TrustForestTrustInfo::TrustForestTrustInfo(const std::string& value) : data(value)
{
    pointAtData();
    parse();
}

TrustForestTrustInfo::TrustForestTrustInfo(const TrustForestTrustInfo& other)
    : upnSuffixes(other.upnSuffixes), data(other.data), recordCount(other.recordCount), version(other.version)
{
    pointAtData();
    cursor = start + other.offset();
}

TrustForestTrustInfo& TrustForestTrustInfo::operator=(const TrustForestTrustInfo& other)
{
    if (this != &other) {
        const std::size_t at = other.offset();
        upnSuffixes = other.upnSuffixes;
        data = other.data;
        recordCount = other.recordCount;
        version = other.version;
        pointAtData();
        cursor = start + at;
    }
    return *this;
}

void TrustForestTrustInfo::pointAtData()
{
    start = reinterpret_cast<const unsigned char*>(data.data());
    cursor = start;
    length = data.size();
}

unsigned char TrustForestTrustInfo::getByte()
{
    if (offset() >= length)
        overrun("getByte");
    return *cursor++;
}

unsigned char TrustForestTrustInfo::peekByte() const
{
    if (offset() > length)
        overrun("peekByte");
    // At the very end there is no byte to show; the position itself is valid.
    return offset() < length ? *cursor : 0;
}

std::int32_t TrustForestTrustInfo::readUint32()
{
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
        value |= static_cast<std::uint32_t>(getByte()) << shift;
    return static_cast<std::int32_t>(value);
}

void TrustForestTrustInfo::skip(std::int64_t count)
{
    // Checked as offsets, so no pointer outside the value is ever formed.
    if (count < 0 || static_cast<std::uint64_t>(count) > length - offset())
        overrun("peekByte");
    cursor += count;
    peekByte();
}

std::string TrustForestTrustInfo::readRecord()
{
    const std::int64_t recordLength = readUint32();
    skip(4);
    skip(8);
    const unsigned char type = getByte();
    if (type != kTopLevelName) {
        skip(recordLength - kRecordHeader);
        return {};
    }
    const std::int32_t nameLength = readUint32();
    if (nameLength < 0)
        overrun("getByte");
    std::string name;
    for (std::int32_t i = 0; i < nameLength; ++i)
        name.push_back(static_cast<char>(getByte()));
    return name;
}

void TrustForestTrustInfo::parse()
{
    upnSuffixes.clear();
    rewind();
    try {
        version = readUint32();
        recordCount = readUint32();
        for (std::int64_t i = 0; i < recordCount; ++i) {
            std::string name = readRecord();
            if (!name.empty())
                upnSuffixes.push_back(std::move(name));
        }
    } catch (const BadDataException&) {
        upnSuffixes.clear();
    }
    rewind();
}

std::string TrustForestTrustInfo::toString() const
{
    std::string text =
        "\nmsDS-TrustForestTrustInfo: : number of ALTUPN suffixes = " + std::to_string(upnSuffixes.size()) + "\n";
    for (const auto& suffix : upnSuffixes)
        text += "\t" + suffix + "\n";
    return text;
}

std::ostream& operator<<(std::ostream& out, const TrustForestTrustInfo& info) { return out << info.toString(); }

}  // namespace vexo
