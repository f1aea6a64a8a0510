// Debian's own setcifsacl and getcifsacl with libkarvex as their plug-in
// ("/etc/cifs-utils/idmap-plugin" in the sandbox's /etc). On a file in /tmp
// setcifsacl maps the ACE's name or SID first and only then asks getxattr,
// which fails with 95: "getxattr error: 95" means the plug-in accepted the
// name, "build_cmdline_aces: Invalid SID (...)" that it refused it.
#include "dirapi_standin.h"
#include "tests/idmap/sandbox/idmap_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using namespace vexo::test::idmap;

constexpr const char* kAccepted = "getxattr error: 95";
constexpr const char* kInitWarning = "WARNING: unable to initialize idmapping plugin";

class IdmapCifsUtils : public TableTest {};

TEST_F(IdmapCifsUtils, SetcifsaclMapsNamesThroughThePlugin)
{
    Principal& alice = table.add("Person");
    alice.name = "alice";
    inStandinSandbox([&] {
        writeTable(table);
        linkPluginAndPlainFile();
        clearCallLog();
        std::string out = setcifsacl("alice");
        EXPECT_NE(out.find(kAccepted), std::string::npos) << out;
        std::string log = callLog();
        size_t lookup = log.find("kivLookupObjectByName(Person, alice) = 0");
        size_t sidRead = log.find("kivGetAttributeStr(alice, _SID) = 0");
        EXPECT_NE(lookup, std::string::npos) << log;
        EXPECT_NE(sidRead, std::string::npos) << log;
        EXPECT_LT(lookup, sidRead) << log;
        EXPECT_EQ(lastLiveLine(), kAllReleased) << log;

        out = setcifsacl("nosuch");
        EXPECT_NE(out.find("build_cmdline_aces: Invalid SID (nosuch): " + codeText(DIRAPI_NOT_FOUND)),
                  std::string::npos)
            << out;
        out = setcifsacl("S-1-5-21x");
        EXPECT_NE(out.find("build_cmdline_aces: Invalid SID (S-1-5-21x): " + codeText(DIRAPI_NOT_FOUND)),
                  std::string::npos)
            << out;
        out = setcifsacl("S-1-5-32-544");
        EXPECT_NE(out.find(kAccepted), std::string::npos) << out;
    });
}

TEST_F(IdmapCifsUtils, GetcifsaclLoadsThePluginWithAGoodTable)
{
    table.add("Person");
    inStandinSandbox([&] {
        writeTable(table);
        linkPluginAndPlainFile();
        std::string out = getcifsacl();
        EXPECT_EQ(out.find(kInitWarning), std::string::npos) << out;
        EXPECT_NE(callLog().find("kivSessionOpen(1, 21) = 0"), std::string::npos) << callLog();
    });
}

TEST_F(IdmapCifsUtils, GetcifsaclWarnsWithTheLibraryTextWhenSessionOpenFails)
{
    table.control("!session-open\t7");
    inStandinSandbox([&] {
        writeTable(table);
        linkPluginAndPlainFile();
        std::string out = getcifsacl();
        EXPECT_NE(out.find(std::string(kInitWarning) + ": " + codeText(7)), std::string::npos) << out;
    });
}

TEST_F(IdmapCifsUtils, WithoutLibdirapiThePluginDoesNotLoad)
{
    inStandinSandbox([&] {
        writeTable(table);
        linkPluginAndPlainFile();
        ASSERT_EQ(::unlink(kStandinLib), 0);
        std::string out = getcifsacl();
        size_t warning = out.find(kInitWarning);
        ASSERT_NE(warning, std::string::npos) << out;
        EXPECT_NE(out.find("libdirapi.so.0: cannot open shared object file", warning), std::string::npos) << out;
    });
}

}  // namespace
