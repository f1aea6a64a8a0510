// The parsers of the netdb-style NIS-map entries (hosts, ethers, protocols,
// RPC, networks, services, netmasks). A badly written entry is logged and
// marked "_nssEntryInvalid" TRUE; nothing here raises on entry text.
#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <netinet/in.h>

#include "adobject/entry_value.h"
#include "net/inet.h"
#include "schema/kivschema.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "schema/schema_loggers.h"

namespace vexo {

namespace {

using schema::kivLogger;

const char* const NETDB_SEPARATORS = " \t";

void badlyFormatted(ADObject& entry, const char* kind, const std::string& what)
{
    VEXO_LOG(kivLogger(), Logger::WARN, "Badly formatted %s object \"%s\": %s", kind,
             entryValue(entry, "_dn").c_str(), what.c_str());
    entry["_nssEntryInvalid"] = "TRUE";
}

bool isInvalid(ADObject& entry) { return entryValue(entry, "_nssEntryInvalid") == "TRUE"; }

bool hasBlankOrTab(const std::string& text) { return text.find_first_of(NETDB_SEPARATORS) != std::string::npos; }

std::string joined(const std::list<std::string>& fields, const char* separator)
{
    return joinList(fields, separator);
}

void setList(ADObject& entry, const char* name, const std::list<std::string>& values)
{
    ADAttribute& attribute = entry[name];
    attribute.m_values.assign(values.begin(), values.end());
}

// Reads an optional sign and decimal digits from text at pos into value;
// false when there are no digits or the number leaves the int range.
bool readInt(const std::string& text, std::size_t& pos, int& value)
{
    std::size_t i = pos;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t digits = i;
    int64_t number = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > static_cast<int64_t>(INT_MAX) + 1)
            return false;
    }
    if (i == digits)
        return false;
    number = negative ? -number : number;
    if (number > INT_MAX || number < INT_MIN)
        return false;
    value = static_cast<int>(number);
    pos = i;
    return true;
}

// The shared opening of the protocols, RPC, networks and services parsers:
// the trimmed key checked (and written back for protocols and networks), the
// text cut into fields and the key taken out of them.
bool netdbOpening(ADObject& entry, const char* keyAttr, const char* kind, const char* badKey, bool rejectEmpty,
                  bool writeBack, std::list<std::string>& fields)
{
    const std::string key = trim(entryValue(entry, keyAttr));
    if ((rejectEmpty && key.empty()) || hasBlankOrTab(key)) {
        badlyFormatted(entry, kind, badKey);
        return false;
    }
    if (writeBack)
        entry[keyAttr] = key;
    KIVSchema::parseNetdbAliases(entry, fields, kind, NETDB_SEPARATORS, false);
    KIVSchema::takeOutKeyFromValue(entry, key, fields, kind);
    return true;
}

}  // namespace

void KIVSchema::parseNetdbAliases(ADObject& entry, std::list<std::string>& fields, const std::string& kind,
                                  const std::string& separators, bool keepEmpty)
{
    std::string text = entryValue(entry, "adminDescription");
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos)
        text.erase(hash);
    if (text.empty()) {
        badlyFormatted(entry, kind.c_str(), "Missing adminDescription");
        return;
    }
    splitEscaped(text, separators, fields, keepEmpty);
    if (fields.empty())
        badlyFormatted(entry, kind.c_str(), "Empty adminDescription");
}

void KIVSchema::takeOutKeyFromValue(ADObject& entry, const std::string& key, std::list<std::string>& fields,
                                    const std::string& kind)
{
    if (fields.empty()) {
        badlyFormatted(entry, kind.c_str(), "Empty adminDescription");
        return;
    }
    const std::string first = trim(fields.front());
    if (first == key) {
        fields.pop_front();
        return;
    }
    badlyFormatted(entry, kind.c_str(),
                   "The name is not included in value part name " + key + " in key, name " + first + " in value.");
}

void KIVSchema::parseHost(ADObject& entry)
{
    const std::string key = trim(entryValue(entry, "_hostIpaddr"));
    std::list<std::string> fields;
    parseNetdbAliases(entry, fields, "host", NETDB_SEPARATORS, false);
    takeOutKeyFromValue(entry, key, fields, "host");
    if (fields.empty()) {
        badlyFormatted(entry, "host", "hostname is empty");
        return;
    }
    unsigned char address[sizeof(in6_addr)];
    const bool valid = inet_pton(AF_INET6, key.c_str(), address) == 1 ||
                       (inet_pton(AF_INET, key.c_str(), address) == 1 && key != "255.255.255.255");
    if (!valid) {
        badlyFormatted(entry, "host", "ip address " + key + " is invalid");
        return;
    }
    if (isInvalid(entry))
        return;
    const std::string name = fields.front();
    entry["_hostName"] = name;
    fields.pop_front();
    if (!fields.empty())
        setList(entry, "_hostAliases", fields);
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed host %s:%s %s", name.c_str(), key.c_str(),
             joined(fields, ", ").c_str());
}

void KIVSchema::parseEther(ADObject& entry)
{
    std::list<std::string> fields;
    parseNetdbAliases(entry, fields, "ether", NETDB_SEPARATORS, false);
    if (isInvalid(entry) || fields.size() != 2) {
        badlyFormatted(entry, "ether", "Invalid adminDescription " + joined(fields, ", "));
        return;
    }
    if (!isValidEtherAddress(fields.front())) {
        badlyFormatted(entry, "ether", "ether address is invalid");
        return;
    }
    const std::string address = fields.front();
    entry["_etherAddr"] = address;
    fields.pop_front();
    const std::string key = entryValue(entry, "_etherName");
    if (fields.front() != key) {
        badlyFormatted(entry, "ether", "Invalid key is defined in ether(" + key + " != " + fields.front() + ")");
        return;
    }
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed ether %s %s", address.c_str(), key.c_str());
}

void KIVSchema::parseProtocol(ADObject& entry)
{
    std::list<std::string> fields;
    if (!netdbOpening(entry, "_protoName", "protocol", "Invalid protocol name", false, true, fields))
        return;
    if (fields.empty())
        badlyFormatted(entry, "protocol", "protocol number is not defined");
    if (isInvalid(entry))
        return;
    const std::string& text = fields.front();
    std::size_t pos = 0;
    int number = 0;
    const bool read = readInt(text, pos, number);
    if (!read || pos != text.size()) {
        VEXO_LOG(kivLogger(), Logger::DEBUG, "Protocol number includes non-numeric character(s)");
        badlyFormatted(entry, "protocol", "Invalid adminDescription " + joined(fields, ", "));
        return;
    }
    entry["_protoNumber"] = std::to_string(number);
    fields.pop_front();
    if (!fields.empty())
        setList(entry, "_protoAliases", fields);
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed protocol %s:%d %s", entryValue(entry, "_protoName").c_str(), number,
             joined(fields, " ").c_str());
}

void KIVSchema::parseRpc(ADObject& entry)
{
    std::list<std::string> fields;
    if (!netdbOpening(entry, "_rpcName", "rpc", "Invalid rpc name", false, false, fields))
        return;
    if (fields.empty())
        badlyFormatted(entry, "rpc", "rpc port is not defined");
    if (isInvalid(entry))
        return;
    std::size_t pos = 0;
    int number = 0;
    if (!readInt(fields.front(), pos, number)) {
        badlyFormatted(entry, "rpc", "Invalid adminDescription " + joined(fields, ", "));
        return;
    }
    entry["_rpcNumber"] = std::to_string(number);
    fields.pop_front();
    if (!fields.empty())
        setList(entry, "_rpcAliases", fields);
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed rpc %s:%d %s", entryValue(entry, "_rpcName").c_str(), number,
             joined(fields, " ").c_str());
}

void KIVSchema::parseNet(ADObject& entry)
{
    std::list<std::string> fields;
    if (!netdbOpening(entry, "_netName", "net", "Invalid net name", false, true, fields))
        return;
    if (fields.empty())
        badlyFormatted(entry, "net", "net number is not defined");
    if (isInvalid(entry))
        return;
    const std::string number = fields.front();
    if (number.size() > 15 || inet_network(number.c_str()) == INADDR_NONE) {
        badlyFormatted(entry, "net", "Invalid net number");
        return;
    }
    entry["_netNet"] = number;
    fields.pop_front();
    if (!fields.empty())
        setList(entry, "_netAliases", fields);
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed net %s:%s %s", entryValue(entry, "_netName").c_str(), number.c_str(),
             joined(fields, " ").c_str());
}

void KIVSchema::parseService(ADObject& entry)
{
    std::list<std::string> fields;
    if (!netdbOpening(entry, "_serviceName", "service", "Invalid service key", true, false, fields))
        return;
    if (isInvalid(entry))
        return;
    if (fields.empty()) {
        badlyFormatted(entry, "service", "Invalid service key");
        return;
    }
    const std::string text = fields.front();
    fields.pop_front();
    std::size_t pos = 0;
    int port = 0;
    std::string protocol;
    if (readInt(text, pos, port) && pos < text.size() && text[pos] == '/') {
        ++pos;
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0)
            ++pos;
        const std::size_t end = pos;
        std::size_t stop = end;
        while (stop < text.size() && std::isspace(static_cast<unsigned char>(text[stop])) == 0)
            ++stop;
        protocol = text.substr(end, stop - end);
    }
    if (protocol.empty() || port < 0) {
        badlyFormatted(entry, "service", "Invalid service key");
        return;
    }
    entry["_servicePort"] = std::to_string(port);
    entry["_serviceProto"] = protocol;
    if (!fields.empty())
        setList(entry, "_serviceAliases", fields);
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed service %s:%d/%s %s", entryValue(entry, "_serviceName").c_str(), port,
             protocol.c_str(), joined(fields, " ").c_str());
}

void KIVSchema::parseNetmask(ADObject& entry)
{
    const std::string name = trim(entryValue(entry, "_netmaskName"));
    if (hasBlankOrTab(name)) {
        badlyFormatted(entry, "netmask", "Invalid netmask name");
        return;
    }
    const std::string mask = entryValue(entry, "adminDescription");
    if (mask.empty()) {
        badlyFormatted(entry, "netmask", "Missing adminDescription");
        return;
    }
    entry["_netmaskMask"] = mask;
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed netmask %s:%s", entryValue(entry, "_netmaskName").c_str(),
             mask.c_str());
}

}  // namespace vexo
