// Forced KDCs per thread and the saved controller lists of domains; in a
// sandbox, since saving settings as root uses the machine's /var.
#include "tests/support/sandbox.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexo {
namespace {

// A private data directory for the child's settings, removed afterwards.
struct PrivateSettings {
    explicit PrivateSettings(const std::string& conf = "")
    {
        char dir[] = "/tmp/netstate-kset-XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = dir;
        chgDataDir(path + "/");
        std::istringstream in(conf);
        Props().load(in, true);
    }
    ~PrivateSettings() { std::filesystem::remove_all(path); }
    std::string path;
};

TEST(NetstateKset, ForcedKdcsBelongToTheirThread)
{
    test::Sandbox().run([] {
        NetworkState::threadContext().forcedKdcs["EXAMPLE.COM"] = "kdc1.example.com";
        NetworkState::setForcedKdcCheck(true);
        EXPECT_EQ(NetworkState::getForcedKdc("Example.Com"), "kdc1.example.com");
        EXPECT_EQ(NetworkState::getForcedKdc("EXAMPLE.COM"), "kdc1.example.com");
        std::string seen = "?";
        std::thread([&] { seen = NetworkState::getForcedKdc("example.com"); }).join();
        EXPECT_EQ(seen, "");
        NetworkState::clearForcedKdcs();
        EXPECT_EQ(NetworkState::getForcedKdc("example.com"), "");
        EXPECT_TRUE(NetworkState::threadContext().checkForcedKdc) << "the check flag stays";
    });
}

TEST(NetstateKset, FormatOfAnEmptyAndAFilledList)
{
    DCPairList list;
    EXPECT_EQ(formatDCList(list), "LDAP:,\nGC:,\nKDC:,\nKPASSWD:,\nSMB:,\nNTP:,\n");
    list.update(SERVICE_LDAP, "dc1.example.com", true, false);
    list.update(SERVICE_GC, "dc3", false, false);
    EXPECT_EQ(formatDCList(list),
              "LDAP:dc1.example.com,dc1.example.com\nGC:dc3,\nKDC:,\nKPASSWD:,\nSMB:,\nNTP:,\n");
}

struct FavouriteRow {
    const char* name;
    const char* saved;
    const char* conf;
    int type;
    bool writableOnly;
    const char* favourite;
};

TEST(NetstateKset, FavouritesFromTheSavedList)
{
    const char* lines = "LDAP:dc1,dc2\nGC:dc3,\nLDAP:a:b,c\nSMB:x\nkdc:dc4,dc4\nNTP:n1,n2\nNTP:n3,\n";
    const FavouriteRow rows[] = {
        {"single name, any type", "dc1.example.com", "", SERVICE_KPASSWD, false, "dc1.example.com"},
        {"single name, writable", "dc1.example.com", "", SERVICE_GC, true, "dc1.example.com"},
        {"LDAP", lines, "", SERVICE_LDAP, false, "dc1"},
        {"LDAP writable", lines, "", SERVICE_LDAP, true, "dc2"},
        {"GC", lines, "", SERVICE_GC, false, "dc3"},
        {"GC writable", lines, "", SERVICE_GC, true, ""},
        {"two colons and no comma skipped", lines, "", SERVICE_SMB, false, ""},
        {"lower-case type accepted", lines, "", SERVICE_KDC, false, "dc4"},
        {"a later line wins", lines, "", SERVICE_NTP, false, "n3"},
        {"type outside the table", lines, "", 6, false, ""},
        {"blocked by pattern", lines, "dns.block: DC1\n", SERVICE_LDAP, false, ""},
        {"not on the allow list", lines, "dns.dc.example.com: other\n", SERVICE_LDAP, false, ""},
        {"GC uses the GC allow list", lines, "dns.dc.example.com: other\n", SERVICE_GC, false, "dc3"},
        {"nothing saved", "", "", SERVICE_LDAP, false, ""},
    };
    for (const auto& row : rows) {
        test::Sandbox().run([&] {
            PrivateSettings settings(row.conf);
            if (row.saved[0] != '\0')
                writeSettingFile("dc.example.com", row.saved, 1);
            EXPECT_EQ(NetworkState::getDCFromKset("Example.COM", row.type, row.writableOnly, false), row.favourite)
                << row.name;
        });
    }
}

TEST(NetstateKset, EmptyDomainMeansTheJoinedOne)
{
    test::Sandbox().run([] {
        PrivateSettings settings("kset.domain: Joined.Test\n");
        writeSettingFile("dc.joined.test", "LDAP:j1,j2\n", 1);
        EXPECT_EQ(NetworkState::getDCFromKset("", SERVICE_LDAP, false, false), "j1");
    });
}

TEST(NetstateKset, UnparsedLinesKeepWhatTheListHeld)
{
    test::Sandbox().run([] {
        PrivateSettings settings;
        writeSettingFile("dc.example.com", "junk,\nGC:g1,g2\n", 1);
        DCPairList list;
        list.update(SERVICE_LDAP, "kept", true, false);
        getDCListFromKset("example.com", list, false);
        EXPECT_EQ(list[SERVICE_LDAP], (std::pair<std::string, std::string>{"kept", "kept"}));
        EXPECT_EQ(list[SERVICE_GC], (std::pair<std::string, std::string>{"g1", "g2"}));
    });
}

}  // namespace
}  // namespace vexo
