// The NIS-map entry parsers: entry text -> cache attributes, and the WARN
// lines of a badly written entry. A parser never raises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/objecthelper/nismap_unit/nismap_support.h"

namespace vexo::test {
namespace {

struct ParseCase {
    const char* category;
    const char* key;
    const char* text;  // "" : no adminDescription
    // attribute=value|value ... checked; "<absent>" for none
    std::vector<std::pair<const char*, const char*>> expect;
    std::vector<const char*> warnings;  // in order
};

const char* const DN_HOSTS = "CN=e,CN=hosts,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test";

void runCases(const std::vector<ParseCase>& cases)
{
    for (const ParseCase& c : cases) {
        CapturedLog log;
        ADObject entry = RecordingKivSchema::entry(c.category, "e", c.key, c.text);
        const std::vector<std::string> lines = CapturedLog::take();
        std::vector<std::string> warns;
        for (const std::string& line : lines) {
            if (line.find("Badly formatted") != std::string::npos)
                warns.push_back(line);
        }
        SCOPED_TRACE(std::string(c.category) + " key '" + c.key + "' text '" + c.text + "'");
        for (const auto& [name, value] : c.expect)
            EXPECT_EQ(value, attr(entry, name)) << name;
        ASSERT_EQ(c.warnings.size(), warns.size());
        for (std::size_t i = 0; i < warns.size(); ++i)
            EXPECT_NE(std::string::npos, warns[i].find(c.warnings[i])) << warns[i];
    }
}

TEST(NisParseHosts, Table)
{
    const std::string host = std::string("Badly formatted host object \"") + DN_HOSTS + "\": ";
    runCases({
        {"ipHost", "10.0.0.1", "10.0.0.1 gw gateway # router",
         {{"_hostName", "gw"}, {"_hostAliases", "gateway"}, {"_hostIpaddr", "10.0.0.1"}, {"_nssEntryInvalid", "<absent>"}},
         {}},
        {"ipHost", "10.0.0.1", "10.0.0.1 gw", {{"_hostName", "gw"}, {"_hostAliases", "<absent>"}}, {}},
        {"ipHost", "10.0.0.1", "10.0.0.1  \tgw", {{"_hostName", "gw"}}, {}},
        {"ipHost", "10.0.0.1", "10.0.0.1 my\\ host", {{"_hostName", "my\\ host"}}, {}},
        {"ipHost", "10.0.0.2", "10.0.0.1 gw", {{"_hostName", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"The name is not included in value part name 10.0.0.2 in key, name 10.0.0.1 in value."}},
        {"ipHost", "10.0.0.1", "10.0.0.1", {{"_nssEntryInvalid", "TRUE"}}, {"hostname is empty"}},
        {"ipHost", "10.0.0.256", "10.0.0.256 x", {{"_nssEntryInvalid", "TRUE"}}, {"ip address 10.0.0.256 is invalid"}},
        {"ipHost", "255.255.255.255", "255.255.255.255 x", {{"_nssEntryInvalid", "TRUE"}},
         {"ip address 255.255.255.255 is invalid"}},
        {"ipHost", "fe80::1", "fe80::1 ll", {{"_hostName", "ll"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"ipHost", "10.0.0.1", "# nothing", {{"_nssEntryInvalid", "TRUE"}},
         {"Missing adminDescription", "Empty adminDescription", "hostname is empty"}},
        {"ipHost", "10.0.0.1", "   ", {{"_nssEntryInvalid", "TRUE"}},
         {"Empty adminDescription", "Empty adminDescription", "hostname is empty"}},
        {"ipHost", "10.0.0.1", "", {{"_nssEntryInvalid", "TRUE"}},
         {(host + "Missing adminDescription").c_str(), "Empty adminDescription", "hostname is empty"}},
    });
}

TEST(NisParseEthers, Table)
{
    runCases({
        {"ieee802Device", "hosta", "0:1a:2b:3c:4d:5e hosta",
         {{"_etherAddr", "0:1a:2b:3c:4d:5e"}, {"_etherName", "hosta"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"ieee802Device", "hosta", "0:1a:2b:3c:4d:5e HostA", {{"_etherAddr", "0:1a:2b:3c:4d:5e"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid key is defined in ether(hosta != HostA)"}},
        {"ieee802Device", "hosta", "0:1a:2b:3c:4d:5e hosta extra", {{"_nssEntryInvalid", "TRUE"}},
         {"Invalid adminDescription 0:1a:2b:3c:4d:5e, hosta, extra"}},
        {"ieee802Device", "hosta", "0:1a:2b:3c:4d:5g hosta", {{"_etherAddr", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"ether address is invalid"}},
        {"ieee802Device", "hosta", "", {{"_nssEntryInvalid", "TRUE"}},
         {"Missing adminDescription", "Invalid adminDescription"}},
    });
}

TEST(NisParseNetdb, ProtocolsRpcNetworks)
{
    runCases({
        {"IpProtocol", "tcp", "tcp 6 TCP # transmission control",
         {{"_protoNumber", "6"}, {"_protoAliases", "TCP"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"IpProtocol", " tcp ", "tcp 6", {{"_protoName", "tcp"}, {"_protoNumber", "6"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"IpProtocol", "tcp", "tcp 6x", {{"_protoNumber", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid adminDescription 6x"}},
        {"IpProtocol", "tcp", "tcp", {{"_nssEntryInvalid", "TRUE"}}, {"protocol number is not defined"}},
        {"IpProtocol", "tcp", "tcp +6", {{"_protoNumber", "6"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"IpProtocol", "tcp", "tcp 2147483647", {{"_protoNumber", "2147483647"}}, {}},
        {"IpProtocol", "tcp", "tcp 2147483648", {{"_protoNumber", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid adminDescription 2147483648"}},
        {"IpProtocol", "tcp", "tcp -2147483649", {{"_protoNumber", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid adminDescription -2147483649"}},
        {"IpProtocol", "t cp", "t cp 6", {{"_nssEntryInvalid", "TRUE"}}, {"Invalid protocol name"}},
        {"IpProtocol", "tcp", "",
         {{"_nssEntryInvalid", "TRUE"}},
         {"Missing adminDescription", "Empty adminDescription", "protocol number is not defined"}},
        {"oncRpc", "portmapper", "portmapper 100000 portmap sunrpc",
         {{"_rpcNumber", "100000"}, {"_rpcAliases", "portmap|sunrpc"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"oncRpc", "nfs", "nfs 100003x", {{"_rpcNumber", "100003"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"oncRpc", "nfs", "nfs x100003", {{"_rpcNumber", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid adminDescription x100003"}},
        {"oncRpc", "nfs", "nfs 2147483648", {{"_rpcNumber", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid adminDescription 2147483648"}},
        {"oncRpc", "nfs", "", {{"_nssEntryInvalid", "TRUE"}},
         {"Missing adminDescription", "Empty adminDescription", "rpc port is not defined"}},
        {"ipNetwork", "loopback", "loopback 127", {{"_netNet", "127"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"ipNetwork", "n", "n 0x7f", {{"_netNet", "0x7f"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"ipNetwork", " lan ", "lan 10.1 private", {{"_netName", "lan"}, {"_netNet", "10.1"}, {"_netAliases", "private"}}, {}},
        {"ipNetwork", "n", "n 255.255.255.255", {{"_netNet", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid net number"}},
        {"ipNetwork", "n", "n 0010.0010.001000", {{"_netNet", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid net number"}},
        {"ipNetwork", "n", "n", {{"_nssEntryInvalid", "TRUE"}}, {"net number is not defined"}},
    });
}

TEST(NisParseNetdb, ServicesNetmasks)
{
    runCases({
        {"ipService", "ssh", "ssh 22/tcp secure-shell",
         {{"_servicePort", "22"}, {"_serviceProto", "tcp"}, {"_serviceAliases", "secure-shell"},
          {"_nssEntryInvalid", "<absent>"}},
         {}},
        {"ipService", "ssh", "ssh 22", {{"_servicePort", "<absent>"}, {"_nssEntryInvalid", "TRUE"}}, {"Invalid service key"}},
        {"ipService", "ssh", "ssh -1/tcp", {{"_servicePort", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid service key"}},
        {"ipService", "ssh", "ssh 22/", {{"_nssEntryInvalid", "TRUE"}}, {"Invalid service key"}},
        {"ipService", "ssh", "ssh 2147483648/tcp", {{"_servicePort", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {"Invalid service key"}},
        {"ipService", "", "ssh 22/tcp", {{"_nssEntryInvalid", "TRUE"}}, {"Invalid service key"}},
        {"ipService", "ssh", "", {{"_nssEntryInvalid", "TRUE"}}, {"Missing adminDescription", "Empty adminDescription"}},
        {"IpNetmask", "10.0.0.0", "255.0.0.0 # class A", {{"_netmaskMask", "255.0.0.0 # class A"}}, {}},
        {"IpNetmask", "10.0.0.0 x", "255.0.0.0", {{"_nssEntryInvalid", "TRUE"}}, {"Invalid netmask name"}},
        {"IpNetmask", "10.0.0.0", "", {{"_nssEntryInvalid", "TRUE"}}, {"Missing adminDescription"}},
    });
}

TEST(NisParseNetdb, ProtocolNumberLinesComeDebugThenWarn)
{
    CapturedLog log;
    RecordingKivSchema::entry("IpProtocol", "e", "tcp", "tcp 6x");
    const std::vector<std::string> lines = CapturedLog::take();
    std::size_t debug = lines.size();
    std::size_t warn = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Protocol number includes non-numeric character(s)") != std::string::npos)
            debug = i;
        if (lines[i].find("Invalid adminDescription 6x") != std::string::npos)
            warn = i;
    }
    ASSERT_LT(debug, lines.size());
    ASSERT_LT(warn, lines.size());
    EXPECT_LT(debug, warn);
}

}  // namespace
}  // namespace vexo::test
