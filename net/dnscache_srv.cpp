// SRV answers in the answer cache: "target:port:weight:priority" pieces
// separated by blanks.
#include "net/dnscache.h"

#include "runtime/log.h"
#include "runtime/string_util.h"

#include <cstdlib>
#include <vector>

namespace vexo {

namespace {

constexpr std::size_t SRV_FIELDS = 4;

int decimal(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

bool findSrvRecord(const std::string& name, SrvRecordList& records)
{
    std::string value;
    if (!ReadFromCache(DNS_CACHE_SRV, name, value))
        return false;
    if (value.empty())
        return true;
    std::vector<std::string> pieces;
    splitChar(' ', value, pieces);
    for (const std::string& piece : pieces) {
        std::vector<std::string> fields;
        splitChar(':', piece, fields);
        if (fields.size() != SRV_FIELDS) {
            VEXO_LOG(getLogger("dns.resolver"), Logger::DEBUG, "DNS host: %s is invalid, ignoring!", piece.c_str());
            continue;
        }
        auto record = std::make_shared<SrvRecord>();
        record->name = name;
        record->target = fields[0];
        record->port = decimal(fields[1]);
        record->weight = decimal(fields[2]);
        record->priority = decimal(fields[3]);
        records.push_back(std::move(record));
    }
    return !records.empty();
}

void storeSrvRecord(const std::string& name, const SrvRecordList& records)
{
    std::string value;
    for (const SrvRecordPtr& record : records) {
        if (!value.empty())
            value += ' ';
        value += record->target + ":" + std::to_string(record->port) + ":" + std::to_string(record->weight) + ":" +
                 std::to_string(record->priority);
        if (!record->addresses.empty()) {
            auto host = std::make_shared<Hostent>();
            host->name = record->target;
            host->addresses = record->addresses;
            storeHostRecord(record->target, host, true);
        }
    }
    WriteToCache(DNS_CACHE_SRV, name, value);
}

}  // namespace vexo
