// The forest trust information of a trusted-domain object
// ("msDS-TrustForestTrustInfo"): the top-level names a trusted forest claims,
// which the agent uses as that forest's alternate UPN suffixes. A damaged
// value gives no names at all, never a partial list.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

namespace vexo {

class TrustForestTrustInfo {
public:
    explicit TrustForestTrustInfo(const std::string& value);
    TrustForestTrustInfo(const TrustForestTrustInfo& other);
    TrustForestTrustInfo& operator=(const TrustForestTrustInfo& other);

    std::list<std::string> getUpnSuffixes() const { return upnSuffixes; }
    std::string toString() const;

    // The little-endian reader over the held value; overruns raise
    // BadDataException.
    unsigned char getByte();
    unsigned char peekByte() const;
    std::int32_t readUint32();
    void skip(std::int64_t count);
    void rewind() { cursor = start; }
    std::string readRecord();
    void parse();

private:
    void pointAtData();
    std::size_t offset() const { return static_cast<std::size_t>(cursor - start); }

    const unsigned char* start = nullptr;
    const unsigned char* cursor = nullptr;
    std::size_t length = 0;
    std::list<std::string> upnSuffixes;
    std::string data;
    std::int64_t recordCount = 0;
    std::int64_t version = 0;
};

std::ostream& operator<<(std::ostream& out, const TrustForestTrustInfo& info);

}  // namespace vexo
