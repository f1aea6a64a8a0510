// The hosts-file step and the services database, on files seeded into the
// sandbox: no network is used (literal addresses and numeric hosts only).

#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "net/dnswrap_integrated.h"
#include "net/kivaddrinfo.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using vexo::EtcHostsLookup;
using vexo::HostentPtr;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;

namespace {

// Each line sets up a case: an address without a name, mixed case with a trailing comment, an
// indented comment that repeats a real name, an IPv6 line ahead of the IPv4 line for the same
// name, a tab as separator, and a second address for a name already given. The order of the lines
// matters to the tests.
const char* const HOSTS =
    "# comment only\n"
    "\n"
    "127.0.9.9\n"
    "127.0.7.7 Srv7.Corp srv7 # c\n"
    "   # indented comment srv7.corp\n"
    "::1 dual ip6-localhost\n"
    "127.0.0.9\tdual\n"
    "127.0.7.8 Srv7.Corp second\n";

TEST(EtcHostsLookup, NamesAliasesAndAddresses)
{
    Sandbox sb;
    sb.seed("/etc/hosts", HOSTS).run([] {
        // The full name, the alias in capitals and the file's own spelling must find the same
        // line. The result shows the name as the file spells it, not as the caller typed it.
        for (const char* key : {"srv7.corp", "SRV7", "Srv7.Corp"}) {
            HostentPtr host = EtcHostsLookup(key, false);
            ASSERT_TRUE(host) << key;
            EXPECT_EQ(host->name, "Srv7.Corp") << key;
            // The last line also names Srv7.Corp, with the alias second and the address 127.0.7.8.
            // Neither appears, so the first matching line wins and later ones are not merged in.
            EXPECT_EQ(host->aliases, std::vector<std::string>{"srv7"}) << key;
            EXPECT_EQ(host->addresses, std::vector<std::string>{"127.0.7.7"}) << key;
        }
        HostentPtr byAddress = EtcHostsLookup("127.0.7.7", true);
        ASSERT_TRUE(byAddress);
        EXPECT_EQ(byAddress->name, "Srv7.Corp");
        // The single-field line and the comments never match.
        EXPECT_FALSE(EtcHostsLookup("127.0.9.9", true));
        // This letter stands after the # on the Srv7.Corp line, so it shows that trailing comments
        // are cut before aliases are read.
        EXPECT_FALSE(EtcHostsLookup("c", false));
        EXPECT_FALSE(EtcHostsLookup("comment", false));
        EXPECT_FALSE(EtcHostsLookup("indented", false));
        EXPECT_FALSE(EtcHostsLookup("#", false));
        EXPECT_FALSE(EtcHostsLookup("nosuch", false));
    });
}

TEST(EtcHostsLookup, ByNameSkipsLinesThatAreNotIpv4)
{
    Sandbox sb;
    sb.seed("/etc/hosts", HOSTS).run([] {
        HostentPtr host = EtcHostsLookup("dual", false);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->addresses, std::vector<std::string>{"127.0.0.9"});
        // No IPv4 line names ip6-localhost at all.
        EXPECT_FALSE(EtcHostsLookup("ip6-localhost", false));
        // By address the text still matches as written.
        HostentPtr v6 = EtcHostsLookup("::1", true);
        ASSERT_TRUE(v6);
        EXPECT_EQ(v6->name, "dual");
        // Packed, the by-name answer is the IPv4 address, not all ones.
        alignas(8) char buf[1024];
        struct hostent result;
        struct hostent* out = nullptr;
        int err = 0;
        // The same name through the C interface, which packs the address into four bytes. Had the
        // ::1 line been chosen, its text could not be converted and the result would have been
        // wrong.
        ASSERT_EQ(vexo::resolver::getHostByNameR("dual", &result, buf, sizeof(buf), &out, &err), 0);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, out->h_addr_list[0], text, sizeof(text));
        EXPECT_STREQ(text, "127.0.0.9");
    });
}

TEST(EtcHostsLookup, MissingFileIsNotFound)
{
    Sandbox sb;
    sb.run([] {
        // The file may be missing from the start, so either outcome is accepted as long as no
        // hosts file is left.
        ASSERT_EQ(::unlink("/etc/hosts") == 0 || errno == ENOENT, true);
        RecordCapture capture("dns.resolver");
        EXPECT_FALSE(EtcHostsLookup("srv7", false));
        EXPECT_EQ(RecordCapture::count("cannot open /etc/hosts"), 1u);
    });
}

// A FIFO or a file beyond the limit of every configuration file in place
// of /etc/hosts: not found, without blocking and without reading it.
TEST(EtcHostsLookup, FifoAndEndlessFileAreNotRead)
{
    Sandbox sb;
    sb.run([] {
        ASSERT_EQ(::unlink("/etc/hosts"), 0);
        // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
        // plain open would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo("/etc/hosts", 0644), 0);
        RecordCapture capture("dns.resolver");
        EXPECT_FALSE(EtcHostsLookup("srv7", false));
        ASSERT_EQ(::unlink("/etc/hosts"), 0);
        std::string lines;
        // The limit is 16 MiB, or 16777216 bytes, and each line has 15. The loop stops after
        // 1118482 lines, at 16777230 bytes, which is 14 over the limit.
        while (lines.size() <= (16u << 20))
            lines += "127.0.7.7 srv7\n";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the lookup opens it.
        std::ofstream("/etc/hosts") << lines;
        EXPECT_FALSE(EtcHostsLookup("srv7", false));
        // One record for the FIFO and one for the oversized file. Every line of the latter names
        // srv7, so the failed lookup cannot be a plain miss.
        EXPECT_EQ(RecordCapture::count("cannot open /etc/hosts"), 2u);
        // Cut to exactly 16777216 bytes, which is accepted, so the limit itself is still allowed.
        // The cut leaves 1118481 whole lines and a single stray character, which forms a line
        // without a name.
        std::ofstream("/etc/hosts", std::ios::trunc) << lines.substr(0, 16u << 20);
        EXPECT_TRUE(EtcHostsLookup("srv7", false));
    });
}

// The file is read in pieces: lines that cross the piece boundaries, a line
// longer than any piece and a last line without its newline all count.
TEST(EtcHostsLookup, LongFilesAndLines)
{
    std::string hosts;
    for (int i = 0; hosts.size() < 100 * 1024; ++i) {
        // Dividing by 250 keeps both octets in range and each address unique: host1500 gets 1500 /
        // 250 = 6 and a remainder of 0, so 10.1.6.0.
        hosts += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + " host" + std::to_string(i) +
                 ".corp\n";
    }
    std::string longLine = "127.0.3.3 Wide.Corp";
    while (longLine.size() < 300 * 1024) {
        // Each alias is named after the line's length before it is added. The length keeps
        // growing, so no alias repeats; the first is alias19, after the 19 characters of the
        // opening text.
        longLine += " alias" + std::to_string(longLine.size());
    }
    const std::string lastAlias = "alias" + std::to_string(longLine.size());
    // The alias looked up later is placed after more than 300 KiB of others, so it is found only
    // if the line is read to that point. The long comment behind it must not add aliases.
    longLine += " " + lastAlias + " # " + std::string(70 * 1024, 'c');
    // The final line has no newline, so it is complete only when the file ends.
    hosts += longLine + "\n127.0.4.4 tail.corp";
    Sandbox sb;
    sb.seed("/etc/hosts", hosts).run([&] {
        // The first line of the file, asked for in another case.
        HostentPtr first = EtcHostsLookup("HOST0.corp", false);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->addresses, std::vector<std::string>{"10.1.0.0"});
        HostentPtr middle = EtcHostsLookup("host1500.corp", false);
        ASSERT_TRUE(middle);
        EXPECT_EQ(middle->addresses, std::vector<std::string>{"10.1.6.0"});
        HostentPtr wide = EtcHostsLookup(lastAlias, false);
        ASSERT_TRUE(wide);
        EXPECT_EQ(wide->name, "Wide.Corp");
        // The last alias in the result is the last one before the comment, so no comment text was
        // taken as an alias and the end of the line was kept.
        EXPECT_EQ(wide->aliases.back(), lastAlias);
        EXPECT_EQ(wide->addresses, std::vector<std::string>{"127.0.3.3"});
        EXPECT_FALSE(EtcHostsLookup("c", false));
        HostentPtr tail = EtcHostsLookup("tail.corp", false);
        ASSERT_TRUE(tail);
        EXPECT_EQ(tail->addresses, std::vector<std::string>{"127.0.4.4"});
        // Repeats the search for the unterminated line by address, since both kinds of lookup have
        // to handle it.
        HostentPtr byAddress = EtcHostsLookup("127.0.4.4", true);
        ASSERT_TRUE(byAddress);
        EXPECT_EQ(byAddress->name, "tail.corp");
    });
}

TEST(IntegratedLookup, HostsFileSwitch)
{
    Sandbox sb;
    sb.seed("/etc/hosts", "127.0.7.7 127.0.7.7x\n10.0.0.1 127.0.0.77\n").run([] {
        {
            // Default: the file answers first, even for a literal.
            RecordCapture capture("dns.resolver");
            HostentPtr host = vexo::IntegratedLookup("127.0.0.77", false, false);
            ASSERT_TRUE(host);
            EXPECT_EQ(host->addresses, std::vector<std::string>{"10.0.0.1"});
            EXPECT_EQ(RecordCapture::count("dns.check.etc.hosts is false"), 0u);
        }
        // Written in capitals to show that the value is read without regard to case. The first
        // capture has gone out of scope by now, so the counts below cover the second lookup alone.
        vexo::Props().put("dns.check.etc.hosts", "FALSE");
        RecordCapture capture("dns.resolver");
        // The literal answers itself from the DNS step without any traffic.
        HostentPtr host = vexo::IntegratedLookup("127.0.0.77", false, false);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->name, "127.0.0.77");
        EXPECT_EQ(host->addresses, std::vector<std::string>{"127.0.0.77"});
        EXPECT_EQ(RecordCapture::count("dns.check.etc.hosts is false, skipping check on /etc/hosts"), 1u);
    });
}

TEST(GetAddrInfo, ServiceNamesFromTheServicesDatabase)
{
    // A hinted type of zero leaves the socket type open. The expected socket type counts only when
    // the return code is zero.
    struct Row {
        const char* services;
        int hintedType;
        int rc;
        int socktype;
    };
    // With no hint the tcp entry is preferred and udp is the fallback. A stream or datagram hint
    // insists on its own protocol and fails without it, while a raw hint takes the udp entry and
    // keeps its own type. The last row has no ldap entry at all.
    const Row rows[] = {
        {"ldap 389/tcp\nldap 389/udp\n", 0, 0, SOCK_STREAM},
        {"ldap 389/udp\n", 0, 0, SOCK_DGRAM},
        {"ldap 389/tcp\n", SOCK_DGRAM, EAI_SERVICE, 0},
        {"ldap 389/udp\n", SOCK_STREAM, EAI_SERVICE, 0},
        {"ldap 389/udp\n", SOCK_RAW, 0, SOCK_RAW},
        {"other 1/tcp\n", 0, EAI_SERVICE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.services);
        // A fresh sandbox for each row, because the services file is seeded before the body runs.
        Sandbox sb;
        sb.seed("/etc/services", row.services).run([&] {
            struct addrinfo hints;
            std::memset(&hints, 0, sizeof(hints));
            hints.ai_socktype = row.hintedType;
            struct addrinfo* list = nullptr;
            // With no host name there is nothing to resolve, so the result depends on the services
            // file and the hint alone.
            ASSERT_EQ(vexo::resolver::getAddrInfo(nullptr, "ldap", &hints, &list), row.rc);
            if (row.rc != 0) {
                EXPECT_EQ(list, nullptr);
                // Leaves just this row's body; the loop goes on with the next row. The list is
                // null here, so nothing has to be freed.
                return;
            }
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->ai_socktype, row.socktype);
            EXPECT_EQ(ntohs(reinterpret_cast<const struct sockaddr_in*>(list->ai_addr)->sin_port), 389);
            vexo::resolver::freeAddrInfo(list);
        });
    }
}

TEST(GetNameInfo, ServiceNamesByProtocol)
{
    Sandbox sb;
    // One port carries a different name for each protocol, so the returned text shows which entry
    // was used.
    sb.seed("/etc/services", "streamy 4000/tcp\ndatagrammy 4000/udp\n").run([] {
        struct sockaddr_in in;
        std::memset(&in, 0, sizeof(in));
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(0x7f000001);
        in.sin_port = htons(4000);
        const auto* sa = reinterpret_cast<const struct sockaddr*>(&in);
        char serv[32];
        // No host buffer is passed, so only the service is looked up. Without a flag the tcp entry
        // is used; NI_DGRAM below selects the udp one.
        ASSERT_EQ(vexo::resolver::getNameInfo(sa, sizeof(in), nullptr, 0, serv, sizeof(serv), 0), 0);
        EXPECT_STREQ(serv, "streamy");
        ASSERT_EQ(vexo::resolver::getNameInfo(sa, sizeof(in), nullptr, 0, serv, sizeof(serv), NI_DGRAM), 0);
        EXPECT_STREQ(serv, "datagrammy");
        in.sin_port = htons(4001);
        // The filler shows that the call itself writes the empty text. A port without an entry is
        // thus a success with an empty name, not an error and not the number as text.
        std::strcpy(serv, "junk");
        ASSERT_EQ(vexo::resolver::getNameInfo(sa, sizeof(in), nullptr, 0, serv, sizeof(serv), 0), 0);
        EXPECT_STREQ(serv, "");
        // An empty text still needs its terminator.
        EXPECT_EQ(vexo::resolver::getNameInfo(sa, sizeof(in), nullptr, 0, serv, 0, 0), EAI_OVERFLOW);
    });
}

}  // namespace
