// The krb5.conf edit record: mappings, KDC lists and the names it refuses.
#include "krb5/krb5conf_data.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/runtime/record_capture.h"

namespace {

using vexo::addDomainRealm;
using vexo::addExtraRealmServers;
using vexo::Krb5ConfData;
using vexo::setDefaultDomainRealm;
using vexo::test::RecordCapture;
using Hosts = std::vector<std::string>;
using Mappings = std::map<std::string, std::string>;

const char CHANNEL[] = "base.kerberos.krb5conf";
const char SKIP[] = "Skipping invalid name for krb5.conf: ";

TEST(Krb5ConfData, DefaultMappingIsCaseFolded)
{
    Krb5ConfData data;
    setDefaultDomainRealm(data, "Client.Example.COM", "example.com");
    setDefaultDomainRealm(data, "other.example.com", "Other.Example.Com");
    EXPECT_EQ(data.defaultDomain, "other.example.com");
    EXPECT_EQ(data.defaultRealm, "OTHER.EXAMPLE.COM");
    EXPECT_EQ(data.domainRealms,
              (Mappings{{"client.example.com", "EXAMPLE.COM"}, {"other.example.com", "OTHER.EXAMPLE.COM"}}));
}

TEST(Krb5ConfData, KdcListsKeepFirstPositionAndNoDuplicates)
{
    Krb5ConfData data;
    addDomainRealm(data, "example.com", "DC1.example.com", false, true);
    addDomainRealm(data, "EXAMPLE.COM", "dc2.example.com", false, true);
    addDomainRealm(data, "EXAMPLE.COM", "dc1.example.com", false, true);
    addDomainRealm(data, "EXAMPLE.COM", "dc2.example.com", true, true);
    addDomainRealm(data, "EXAMPLE.COM", "dc0.example.com", true, true);
    addDomainRealm(data, "EXAMPLE.COM", "host.example.com", true, false);
    EXPECT_EQ(data.realmServers.at("EXAMPLE.COM"), (Hosts{"dc0.example.com", "dc1.example.com", "dc2.example.com"}));
    EXPECT_EQ(data.domainRealms.size(), 4u);
    EXPECT_EQ(data.domainRealms.at("host.example.com"), "EXAMPLE.COM");
    // A later mapping gives a host another realm.
    addDomainRealm(data, "OTHER.COM", "host.example.com", false, false);
    EXPECT_EQ(data.domainRealms.at("host.example.com"), "OTHER.COM");
}

TEST(Krb5ConfData, EmptyNameOrRealmAddsNothingSilently)
{
    RecordCapture capture(CHANNEL);
    Krb5ConfData data;
    addDomainRealm(data, "EXAMPLE.COM", "", false, true);
    addDomainRealm(data, "", "dc1.example.com", true, true);
    setDefaultDomainRealm(data, "", "EXAMPLE.COM");
    setDefaultDomainRealm(data, "example.com", "");
    addExtraRealmServers(data, {{"", {"dc1.example.com"}}, {"EXAMPLE.COM", {""}}});
    EXPECT_TRUE(data.domainRealms.empty());
    EXPECT_TRUE(data.realmServers.empty());
    EXPECT_TRUE(data.defaultRealm.empty());
    EXPECT_TRUE(data.extraRealmServers.empty() || data.extraRealmServers.at("EXAMPLE.COM").empty());
    EXPECT_EQ(RecordCapture::count(SKIP), 0u);
}

TEST(Krb5ConfData, ExtraServersAppendOnceInOrder)
{
    Krb5ConfData data;
    addExtraRealmServers(data, {{"b.com", {"DC2.b.com", "dc1.b.com", "dc2.b.com"}}, {"A.COM", {"dc9.a.com"}}});
    EXPECT_EQ(data.extraRealmServers.at("B.COM"), (Hosts{"dc2.b.com", "dc1.b.com"}));
    EXPECT_EQ(data.extraRealmServers.at("A.COM"), Hosts{"dc9.a.com"});
    EXPECT_EQ(data.domainRealms,
              (Mappings{{"dc1.b.com", "B.COM"}, {"dc2.b.com", "B.COM"}, {"dc9.a.com", "A.COM"}}));
    EXPECT_TRUE(data.realmServers.empty());
}

// Names from DNS, the directory or the host that would add lines or
// sections to krb5.conf are refused with one WARN each, escaped.
TEST(Krb5ConfData, UnsafeNamesAreRefused)
{
    const std::string tooLong(254, 'a');
    struct Case {
        std::string name;
        std::string realm;
        const char* warned;  // the escaped text in the WARN; nullptr: accepted
    } cases[] = {
        {"evil.test\n[plugins]\n ccselect = {", "EXAMPLE.COM", "evil.test\\x0A[plugins]\\x0A\\x20ccselect\\x20=\\x20{"},
        {"dc1.example.com}\n[realms]", "EXAMPLE.COM", "dc1.example.com}\\x0A[realms]"},
        {"dc 2.example.com", "EXAMPLE.COM", "dc\\x202.example.com"},
        {"dc1.example.com", "EXAMPLE.COM\n[plugins]", "EXAMPLE.COM\\x0A[plugins]"},
        {"dc1.example.com", "EXA{MPLE", "EXA{MPLE"},
        {"host=x.example.com", "EXAMPLE.COM", "host=x.example.com"},
        {"h\xc3\xa9.example.com", "EXAMPLE.COM", "h\\xC3\\xA9.example.com"},
        {tooLong, "EXAMPLE.COM", "aaaa"},
        {"..example.com", "EXAMPLE.COM", nullptr},  // dots are name characters; only the character set counts
        {".", "EXAMPLE.COM", "."},
        {std::string(253, 'a'), "EXAMPLE.COM", nullptr},
        {"." + std::string(253, 'a'), "EXAMPLE.COM", nullptr},
        {".example.com", "EXAMPLE.COM", nullptr},
        {"dc_1-x.Example.com", "EX_AMPLE-1.COM", nullptr},
        {"dc1.example.com", " EXAMPLE.COM\t", nullptr},
    };
    for (const auto& c : cases) {
        for (int op = 0; op < 3; ++op) {
            RecordCapture capture(CHANNEL);
            Krb5ConfData data;
            switch (op) {
            case 0:
                addDomainRealm(data, c.realm, c.name, true, true);
                break;
            case 1:
                setDefaultDomainRealm(data, c.name, c.realm);
                break;
            default:
                addExtraRealmServers(data, {{c.realm, {c.name}}});
                break;
            }
            const auto warnings = RecordCapture::matching(SKIP);
            if (c.warned == nullptr) {
                EXPECT_EQ(data.domainRealms.size(), 1u) << op << ' ' << c.name;
                EXPECT_TRUE(warnings.empty()) << op << ' ' << c.name;
                continue;
            }
            EXPECT_TRUE(data.domainRealms.empty()) << op << ' ' << c.name;
            EXPECT_TRUE(data.realmServers.empty()) << op << ' ' << c.name;
            EXPECT_TRUE(data.defaultRealm.empty()) << op << ' ' << c.name;
            ASSERT_EQ(warnings.size(), 1u) << op << ' ' << c.name;
            EXPECT_NE(warnings[0].find(std::string(SKIP) + c.warned), std::string::npos) << warnings[0];
            EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
        }
    }
}

}  // namespace
