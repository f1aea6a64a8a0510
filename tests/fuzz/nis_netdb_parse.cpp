// fuzz-depends: vexo_schema
// NIS-map entry texts come from the directory, which anyone allowed to edit
// the zone writes: arbitrary key and text through the shared field splitter
// and the seven netdb parsers. Nothing may leave them.
//
// Input: one byte picking the parser (mod 8; 7 the splitter alone with ':'
// and kept empty fields), then the key up to the first newline, then the
// text.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "schema/kivschema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string key = rest.substr(0, newline);
    const std::string text = newline == std::string::npos ? std::string() : rest.substr(newline + 1);
    static const char* const KEYS[] = {"_hostIpaddr", "_etherName", "_protoName", "_rpcName",
                                       "_netName",    "_serviceName", "_netmaskName", "description"};
    const int which = data[0] % 8;
    ADObject entry;
    entry["_dn"] = "CN=e,CN=NisMaps,DC=x";
    entry[KEYS[which]] = key;
    if (!text.empty())
        entry["adminDescription"] = text;
    std::list<std::string> fields;
    switch (which) {
    case 0: KIVSchema::parseHost(entry); break;
    case 1: KIVSchema::parseEther(entry); break;
    case 2: KIVSchema::parseProtocol(entry); break;
    case 3: KIVSchema::parseRpc(entry); break;
    case 4: KIVSchema::parseNet(entry); break;
    case 5: KIVSchema::parseService(entry); break;
    case 6: KIVSchema::parseNetmask(entry); break;
    default:
        KIVSchema::parseNetdbAliases(entry, fields, "fuzz", ":", true);
        KIVSchema::takeOutKeyFromValue(entry, key, fields, "fuzz");
        break;
    }
    return 0;
}
