// The address finders of the hosts and ethers maps (wildcard keys, canonical
// comparison) and the finders of the netdb maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objecthelper/etherobjecthelper.h"
#include "objecthelper/hostobjecthelper.h"
#include "objecthelper/netmaskobjecthelper.h"
#include "objecthelper/netobjecthelper.h"
#include "objecthelper/protocolobjecthelper.h"
#include "objecthelper/rpcobjecthelper.h"
#include "objecthelper/serviceobjecthelper.h"
#include "runtime/error_util.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"

namespace vexo::test {
namespace {

// Tests lookups by address, where one address can be written in several ways: the key becomes a
// wildcard pattern, the search returns candidates, and a comparison of the addresses themselves
// picks the match. The key builders and the ethers comparison are tested directly first, then the
// finders run against entries placed in the recording schema. The finders for services, protocols,
// RPC programs, networks and netmasks are checked the same way, with entry order chosen so that a
// match by position alone would show.
TEST(NisWildcardKeys, IPv6)
{
    // A group with fewer than four digits gets a star in front for the leading zeros it may have
    // in the directory, and "::" becomes a star of its own. So fe80 stays as it is, the gap turns
    // into :*: and the last group into *1.
    EXPECT_EQ("fe80:*:*1", HostObjectHelper::wildcardKey("fe80::1"));
    EXPECT_EQ("2001:*db8:*:*8:*800:200c:417a", HostObjectHelper::wildcardKey("2001:db8::8:800:200c:417a"));
}

TEST(NisWildcardKeys, Ethers)
{
    // One-digit octets get a star, as they may be stored with a leading zero; two-digit octets are
    // left alone.
    EXPECT_EQ("*0:1a:2b:3c:4d:*e", EtherObjectHelper::wildcardKey("0:1a:2b:3c:4d:e"));
    try {
        EtherObjectHelper::wildcardKey("0:1a:2b:3c:4d");
        FAIL() << "no exception";
    } catch (const BadDataException& e) {
        // The code is the number of octets read: five here, and one for the long string without a
        // colon below.
        EXPECT_EQ(5, e.rc());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Invalid ethers address - 0:1a:2b:3c:4d"));
    }
    try {
        EtherObjectHelper::wildcardKey(std::string(600, 'a'));
        FAIL() << "no exception";
    } catch (const BadDataException& e) {
        EXPECT_EQ(1, e.rc());
        EXPECT_GE(512u + 200u, std::string(e.what()).size());
    }
    // Octets are compared as hexadecimal numbers, so 0 equals 00, 1A equals 1a and e equals 0e.
    EXPECT_TRUE(EtherObjectHelper::sameAddress("0:1a:2b:3c:4d:e", "00:1A:2b:3c:4d:0e"));
    // The pattern *0 also matches 10, so this comparison has to tell the two apart.
    EXPECT_FALSE(EtherObjectHelper::sameAddress("0:1a:2b:3c:4d:e", "10:1a:2b:3c:4d:0e"));
    EXPECT_FALSE(EtherObjectHelper::sameAddress("0:1a:2b:3c:4d:e", "0:1a:2b:3c:4d:0e:0"));
    // Equal text is not enough: zz is no hexadecimal number, and 100 in the next check does not
    // fit into one octet.
    EXPECT_FALSE(EtherObjectHelper::sameAddress("0:1a:2b:3c:4d:zz", "0:1a:2b:3c:4d:zz"));
    EXPECT_FALSE(EtherObjectHelper::sameAddress("0:1a:2b:3c:4d:100", "0:1a:2b:3c:4d:100"));
}

class NisWildcardFinders : public ::testing::Test {
protected:
    SchemaAtLevelOne level;
    // Declared after level, whose schema it refers to; the other order would read a member not yet
    // initialized.
    RecordingKivSchema& schema = *level.schema;
};

TEST_F(NisWildcardFinders, HostByIPv6Address)
{
    // fe80::2:1 fits the pattern fe80:*:*1 as text but is another address. It stands first, so
    // returning the second entry proves that the addresses were compared.
    schema.entries = {RecordingKivSchema::entry("ipHost", "ll2", "fe80::2:1", "fe80::2:1 ll2"),
                      RecordingKivSchema::entry("ipHost", "ll1", "fe80:0:0:0:0:0:0:1", "fe80:0:0:0:0:0:0:1 ll1")};
    CapturedLog log;
    // The key is brought to its short lower-case form before the stars are added: FE80::0001
    // becomes fe80::1 and then fe80:*:*1.
    ADObject found = HostObjectHelper::instance().findHostByAddr("FE80::0001", 7);
    EXPECT_EQ("ll1", attr(found, "cn"));
    EXPECT_EQ("(&(admindescription=*fe80:*:*1*)(!(cn=\\01*)))", schema.filters.front());
    const auto lines = CapturedLog::take();
    EXPECT_EQ(1, CapturedLog::count(lines, "Using key with wildcard (fe80:*:*1) to search for ipv6 hosts entry"));
    EXPECT_EQ(1, CapturedLog::count(lines, "Found 2 hosts entries."));
    EXPECT_EQ(1, CapturedLog::count(lines, "Ignore unmatched hosts entry 'fe80::2:1'"));
    EXPECT_EQ(1, CapturedLog::count(lines, "Returned matched hosts entry 'fe80:0:0:0:0:0:0:1'"));
}

TEST_F(NisWildcardFinders, HostPlainLookups)
{
    schema.entries = {RecordingKivSchema::entry("ipHost", "gw", "10.0.0.1", "10.0.0.1 gw")};
    EXPECT_EQ("gw", attr(HostObjectHelper::instance().findHostByAddr("10.0.0.1", 7), "cn"));
    // An IPv4 address has a single search, by key and without wildcards. Comparing the whole
    // vector also proves that no second search was made.
    EXPECT_EQ((std::vector<std::string>{"(&(description=10.0.0.1)(!(CN=\\01*)))"}), schema.filters);
    schema.filters.clear();
    CapturedLog log;
    // This key looks like IPv6 but does not parse, so it is searched by key exactly as given. The
    // result is not looked at, just the filter and the log line.
    HostObjectHelper::instance().findHostByAddr("fe80::zz", 7);
    EXPECT_EQ((std::vector<std::string>{"(&(description=fe80::zz)(!(CN=\\01*)))"}), schema.filters);
    EXPECT_EQ(1, CapturedLog::count(CapturedLog::take(), "invalid ipv6 address fe80::zz,discard wildcard try"));
}

TEST_F(NisWildcardFinders, EtherByAddress)
{
    schema.entries = {RecordingKivSchema::entry("ieee802Device", "hostc", "hostc", "10:1a:2b:3c:4d:0f hostc"),
                      RecordingKivSchema::entry("ieee802Device", "hostb", "hostb", "00:1a:2b:3c:4d:0e hostb")};
    CapturedLog log;
    EXPECT_EQ("hostb", attr(EtherObjectHelper::instance().findEtherByAddr("0:1a:2b:3c:4d:e", 7), "cn"));
    EXPECT_EQ("(&(admindescription=*0:1a:2b:3c:4d:*e*)(!(cn=\\01*)))", schema.filters.back());
    const auto lines = CapturedLog::take();
    EXPECT_EQ(1, CapturedLog::count(lines, "Ignore unmatched ether entry '10:1a:2b:3c:4d:0f'"));
    EXPECT_EQ(1, CapturedLog::count(lines, "Returned matched ether entry '00:1a:2b:3c:4d:0e'"));
    // The full form is looked up exactly as written.
    schema.entries = {RecordingKivSchema::entry("ieee802Device", "hosta", "hosta", "0:1a:2b:3c:4d:5e hosta")};
    // The stored 0:1a:2b:3c:4d:5e is the same address as a number, but a key with two digits in
    // each octet gets no star, so its text has to match and the answer is null.
    EXPECT_FALSE(EtherObjectHelper::instance().findEtherByAddr("00:1a:2b:3c:4d:5e", 7));
    EXPECT_EQ("(&(admindescription=*00:1a:2b:3c:4d:5e*)(!(cn=\\01*)))", schema.filters.back());
    // No candidate: null, with no key lookup after it.
    const std::size_t searches = schema.filters.size();
    EXPECT_FALSE(EtherObjectHelper::instance().findEtherByAddr("1:1:1:1:1:1", 7));
    EXPECT_EQ(searches + 1, schema.filters.size());
    // The exception of the key builder passes through the finder; a malformed address is not
    // reported as a missing entry.
    EXPECT_THROW(EtherObjectHelper::instance().findEtherByAddr("0:1a:2b:3c:4d", 7), BadDataException);
    EXPECT_EQ("hosta", attr(EtherObjectHelper::instance().findEtherByName("HostA", 7), "cn"));
}

TEST_F(NisWildcardFinders, ServicesProtocolsRpcNetworks)
{
    ADObject tcp = RecordingKivSchema::entry("ipService", "dtcp", "domain", "domain 53/tcp");
    ADObject udp = RecordingKivSchema::entry("ipService", "dudp", "domain", "domain 53/udp");
    ADObject smtp = RecordingKivSchema::entry("ipService", "smtp", "smtp", "smtp 25/tcp mail");
    ADObject ssh2 = RecordingKivSchema::entry("ipService", "ssh2", "ssh2", "ssh2 22");
    ServiceObjectHelper& services = ServiceObjectHelper::instance();
    // The udp entry comes first, so finding tcp shows that the protocol was compared.
    schema.entries = {udp, tcp};
    EXPECT_EQ("dtcp", attr(services.findServiceByPort(53, "tcp", 7), "cn"));
    // An empty protocol matches any protocol.
    EXPECT_EQ("dudp", attr(services.findServiceByPort(53, "", 7), "cn"));
    EXPECT_EQ("(&(adminDescription=*53/*)(!(CN=\\01*)))", schema.filters.back());
    // Without a protocol the search by name prefers tcp over the earlier udp entry, unlike the
    // search by port above, which takes the first. With udp alone in the map, udp is the answer.
    EXPECT_EQ("dtcp", attr(services.findServiceByName("domain", "", 7), "cn"));
    schema.entries = {udp};
    EXPECT_EQ("dudp", attr(services.findServiceByName("domain", "", 7), "cn"));
    schema.entries = {smtp, ssh2};
    CapturedLog log;
    // The name is tried first and the aliases after it, which the log line confirms.
    EXPECT_EQ("smtp", attr(services.findServiceByName("mail", "tcp", 7), "cn"));
    EXPECT_EQ(1, CapturedLog::count(CapturedLog::take(),
                                    "name 'mail' not found in attr '_serviceName'. Try in attr '_serviceAliases' ..."));
    // The entry "ssh2 22" names no protocol, and neither the search by name nor the one by port
    // returns it, even when the caller leaves the protocol open.
    EXPECT_FALSE(services.findServiceByName("ssh2", "", 7));
    EXPECT_FALSE(services.findServiceByPort(22, "", 7));

    schema.entries = {RecordingKivSchema::entry("IpProtocol", "udp", "udp", "udp 17 UDP"),
                      RecordingKivSchema::entry("IpProtocol", "tcp", "tcp", "tcp 6 TCP"),
                      RecordingKivSchema::entry("IpProtocol", "icmp", "icmp", "icmp 1x")};
    EXPECT_EQ("tcp", attr(ProtocolObjectHelper::instance().findProtocolByNumber(6, 7), "cn"));
    // The stored number "1x" does not count as 1. The RPC lookup below does accept "100003x" for
    // 100003.
    EXPECT_FALSE(ProtocolObjectHelper::instance().findProtocolByNumber(1, 7));
    EXPECT_EQ("tcp", attr(ProtocolObjectHelper::instance().findNSSObjectByName("tcp", 7), "cn"));

    schema.entries = {RecordingKivSchema::entry("oncRpc", "pm", "portmapper", "portmapper 100000 portmap sunrpc"),
                      RecordingKivSchema::entry("oncRpc", "nfs", "nfs", "nfs 100003x")};
    EXPECT_EQ("nfs", attr(RpcObjectHelper::instance().findRpcByNumber(100003, 7), "cn"));
    EXPECT_EQ("(&(adminDescription=*100003*)(!(CN=\\01*)))", schema.filters.back());

    schema.entries = {RecordingKivSchema::entry("ipNetwork", "loopback", "loopback", "loopback 127"),
                      RecordingKivSchema::entry("ipNetwork", "lan", "lan", "lan 10.1")};
    EXPECT_EQ("lan", attr(NetObjectHelper::instance().findNetByNumber("10.1", 7), "cn"));
    EXPECT_FALSE(NetObjectHelper::instance().findNetByNumber("10.1.0.0", 7));
    EXPECT_EQ("lan", attr(NetObjectHelper::instance().findNSSObjectByName("lan", 7), "cn"));

    schema.entries = {RecordingKivSchema::entry("IpNetmask", "m", "10.0.0.0", "255.0.0.0 # class A")};
    // The whole description becomes the mask value, with the trailing comment text still in it.
    EXPECT_EQ("255.0.0.0 # class A", attr(NetmaskObjectHelper::instance().findNSSObjectByName("10.0.0.0", 7),
                                          "_netmaskMask"));
}

}  // namespace
}  // namespace vexo::test
