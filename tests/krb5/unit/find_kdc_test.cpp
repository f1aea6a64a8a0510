// The KDC locator over a table of controllers: forced controllers, the
// check flag, duplicates, failures and the log lines.
#include "krb5/find_kdc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::test::RecordCapture;
using vexo::test::runInChild;
using vexo::test::TableDcLookup;

// "socktype address:port" of every entry, in order.
std::vector<std::string> entries(const krb5_dc_locator_list& list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.count; ++i) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(list.entries[i]->ai_addr);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        out.push_back(std::to_string(list.entries[i]->ai_socktype) + " " + text + ":" +
                      std::to_string(ntohs(in->sin_port)));
    }
    return out;
}

struct List {
    krb5_dc_locator_list list{nullptr, 0, 0};
    ~List() { vexo::clearLocatorList(&list); }
};

krb5_error_code locate(const char* realm, const char* service, int socktype, int port, List& out)
{
    krb5_data data{};
    data.data = const_cast<char*>(realm);
    data.length = static_cast<unsigned int>(std::strlen(realm));
    return krb5_dc_locator_callback(nullptr, &data, &out.list, socktype, 2, service, port);
}

TEST(DcLocator, ForcedControllerAndCheckFlag)
{
    runInChild([] {
        struct Case {
            const char* what;
            bool writable;
            bool check;
            bool known;
            std::vector<std::string> expected;
            int listFlags;  // -1: the list was not asked
        } cases[] = {
            {"writable, checked", true, true, true, {"2 127.0.0.2:88"}, -1},
            {"read-only, checked", false, true, true, {"2 127.0.0.4:88"}, 2},
            {"read-only, unchecked", false, false, true, {"2 127.0.0.2:88"}, -1},
            {"unknown, unchecked", true, false, false, {"2 127.0.0.4:88"}, 0},
            {"unknown, checked", true, true, false, {"2 127.0.0.4:88"}, 2},
        };
        for (const auto& c : cases) {
            TableDcLookup table;
            table.forced["example.test"] = "127.0.0.2";
            table.check = c.check;
            if (c.known) {
                table.controller("127.0.0.2", true, c.writable);
            }
            table.add("example.test", 2, "127.0.0.4", 88);
            List list;
            EXPECT_EQ(locate("EXAMPLE.TEST", "_kerberos", 2, 88, list), 0) << c.what;
            EXPECT_EQ(entries(list.list), c.expected) << c.what;
            if (c.listFlags < 0) {
                EXPECT_TRUE(table.asked.empty()) << c.what;
            } else {
                ASSERT_EQ(table.asked.size(), 1u) << c.what;
                EXPECT_EQ(table.asked[0].second, c.listFlags) << c.what;
            }
        }
        // A controller that is down is not used either.
        TableDcLookup table;
        table.forced["example.test"] = "127.0.0.2";
        table.controller("127.0.0.2", false, true);
        table.add("example.test", 2, "127.0.0.4", 88);
        List list;
        EXPECT_EQ(locate("EXAMPLE.TEST", "_kerberos", 1, 88, list), 0);
        EXPECT_EQ(entries(list.list), std::vector<std::string>{"1 127.0.0.4:88"});
    });
}

TEST(DcLocator, ServiceTypesAndBothTransports)
{
    runInChild([] {
        TableDcLookup table;
        table.add("example.test", 2, "127.0.0.4", 88);
        table.add("example.test", 2, "127.0.0.5", 88);
        table.add("example.test", 3, "127.0.0.6", 464);
        List list;
        EXPECT_EQ(locate("Example.Test", "_kerberos", 2, 88, list), 0);
        EXPECT_EQ(locate("Example.Test", "_kerberos", 1, 88, list), 0);
        EXPECT_EQ(entries(list.list), (std::vector<std::string>{"2 127.0.0.4:88", "2 127.0.0.5:88", "1 127.0.0.4:88",
                                                                 "1 127.0.0.5:88"}));
        for (const char* service : {"_kpasswd", "_kerberos_other"}) {
            List other;
            EXPECT_EQ(locate("EXAMPLE.TEST", service, 2, 464, other), 0) << service;
            EXPECT_EQ(entries(other.list), std::vector<std::string>{"2 127.0.0.6:464"}) << service;
        }
    });
}

TEST(DcLocator, DuplicatesUnresolvedAndFailures)
{
    runInChild([] {
        RecordCapture capture("dns.findkdc");
        {
            TableDcLookup table;
            // Two names of one address; one that cannot resolve (port 0).
            table.add("example.test", 2, "127.0.0.7", 88);
            table.add("example.test", 2, "127.000.000.007", 88);
            table.add("example.test", 2, "127.0.0.8", 0);
            List list;
            EXPECT_EQ(locate("EXAMPLE.TEST", "_kerberos", 2, 88, list), 0);
            EXPECT_EQ(entries(list.list), std::vector<std::string>{"2 127.0.0.7:88"});
            EXPECT_EQ(RecordCapture::count("Failed to lookup 127.0.0.8 res="), 1u);
            EXPECT_EQ(RecordCapture::count("DC locator for EXAMPLE.TEST, service:KDC(2), default port:88"), 1u);
            EXPECT_EQ(RecordCapture::count("hostname 127.0.0.7 port 88 toAddrString 127.0.0.7:88 "), 1u);
            EXPECT_EQ(RecordCapture::count("hostname 127.0.0.8 port 0 toAddrString 127.0.0.8 "), 1u);
        }
        {
            TableDcLookup table;
            table.add("example.test", 2, "127.0.0.8", 0);
            List list;
            EXPECT_EQ(locate("EXAMPLE.TEST", "_kerberos", 2, 88, list), KRB5_REALM_CANT_RESOLVE);
        }
        {
            TableDcLookup table;
            List list;
            EXPECT_EQ(locate("NONE.TEST", "_kpasswd", 1, 464, list), KRB5_REALM_CANT_RESOLVE);
            EXPECT_EQ(RecordCapture::count("Unable to locate service (type 3) (port:464) for domain NONE.TEST "), 1u);
        }
        {
            TableDcLookup table;
            table.raise = true;
            List list;
            EXPECT_EQ(locate("EXAMPLE.TEST", "_kerberos", 2, 88, list), KRB5_REALM_CANT_RESOLVE);
        }
        {
            TableDcLookup table;
            table.forced["example.test"] = "127.0.0.9";
            table.controller("127.0.0.9", true, true);
            List list;
            EXPECT_EQ(locate("EXAMPLE.TEST", "_kpasswd", 2, 464, list), 0);
            EXPECT_EQ(RecordCapture::count("Using forced DC 127.0.0.9:464"), 1u);
            EXPECT_EQ(entries(list.list), std::vector<std::string>{"2 127.0.0.9:464"});
        }
    });
}

TEST(DcLocator, DnsLookupAndNumericConversion)
{
    runInChild([] {
        TableDcLookup table;
        table.add("example.test", 2, "127.0.0.4", 88);
        table.add("example.test", 2, "127.0.0.5", 88);
        table.controller("127.0.0.4", true, false);
        table.controller("127.0.0.5", true, true);
        RecordCapture capture("dns.findkdc");
        List list;
        EXPECT_EQ(vexo::dnsLookup("example.test", "", 1, &list.list, "_kerberos", "", 88, true), 0);
        EXPECT_EQ(entries(list.list), std::vector<std::string>{"1 127.0.0.5:88"});
        EXPECT_EQ(RecordCapture::count("Skipping RODC 127.0.0.4"), 1u);
        EXPECT_EQ(RecordCapture::count("Kerberos lookup of example.test: DNS resolve to 127.0.0.5:88"), 1u);
        EXPECT_EQ(vexo::dnsLookup("other.test", "", 1, &list.list, "_kerberos", "", 88, false),
                  KRB5_REALM_CANT_RESOLVE);
        EXPECT_EQ(RecordCapture::count("Failed to find any dc for other.test"), 1u);

        in_addr address{};
        inet_pton(AF_INET, "127.0.0.3", &address);
        List numeric;
        EXPECT_EQ(vexo::convertToAddrList(address, &numeric.list, "dc3.example.test", 2, 88), 0);
        EXPECT_EQ(entries(numeric.list), std::vector<std::string>{"2 127.0.0.3:88"});
        EXPECT_EQ(RecordCapture::count("Kerberos lookup of dc3.example.test: fast resolve to 127.0.0.3:88"), 1u);
    });
}

}  // namespace
