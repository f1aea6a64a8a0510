// The nscd.conf line steps and editor, the "ps -e" line parser, the
// AppArmor include test and restore, and the ldap.conf block, in a scratch
// directory.
#include <gtest/gtest.h>

#include <string>

#include "hostconfig/apparmor.h"
#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/ldap_conf.h"
#include "hostconfig/nscd.h"
#include "runtime/properties.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"
#include "tests/support/namespace_root.h"

namespace {

using vexo::test::entriesOf;
using vexo::test::readWhole;
using vexo::test::RecordCapture;
using vexo::test::writeWhole;

TEST(ProcessNSCDLine, EdgeCases)
{
    const struct {
        const char* in;
        const char* table;
        const char* out;
        int result;
    } rows[] = {
        {"enable-cache passwd yes", "passwd", "enable-cache passwd no", 2},
        {"  enable-cache\tpasswd\t yes\t# keep", "passwd", "  enable-cache\tpasswd\t no\t# keep", 2},
        {"enable-cache passwd", "passwd", "enable-cache passwd no", 2},
        {"enable-cache passwd ", "passwd", "enable-cache passwd no", 2},
        {"enable-cache group no", "group", "enable-cache group no", 1},
        {"enable-cache group no more", "group", "enable-cache group no more", 1},
        {"ENABLE-CACHE passwd yes", "passwd", "ENABLE-CACHE passwd yes", 0},
        {"enable-cache Passwd yes", "passwd", "enable-cache Passwd yes", 0},
        {"enable-cache hosts yes", "passwd", "enable-cache hosts yes", 0},
        {"enable-cache", "passwd", "enable-cache", 0},
        {"enable-cache ", "passwd", "enable-cache ", 0},
        {"enable-cachepasswd yes", "passwd", "enable-cachepasswd yes", 0},
        {"enable-cache passwds yes", "passwd", "enable-cache passwds yes", 0},
        {"enable-cache passwd yes extra", "passwd", "enable-cache passwd no extra", 2},
        {"enable-cache passwd nope", "passwd", "enable-cache passwd no", 2},
        {"", "passwd", "", 0},
    };
    for (const auto& row : rows) {
        std::string line = row.in;
        EXPECT_EQ(vexo::ProcessNSCDLine(line, row.table), row.result) << '"' << row.in << '"';
        EXPECT_EQ(line, row.out) << '"' << row.in << '"';
    }
}

int editNscd(const std::string& file)
{
    vexo::FileModifier modifier(file.c_str(), nullptr, false);
    return modifier.apply(vexo::DoNSCDConfig);
}

TEST(DoNSCDConfig, Files)
{
    const struct {
        const char* in;
        const char* out;
        int status;
    } rows[] = {
        {"", "enable-cache passwd no\nenable-cache group no\n", vexo::EDIT_CHANGED},
        {"enable-cache passwd no\nenable-cache group no\n", nullptr, vexo::EDIT_UNCHANGED},
        {"#enable-cache passwd yes\nenable-cache group yes\nenable-cache passwd yes\nenable-cache passwd yes\n",
         "#enable-cache passwd yes\nenable-cache group no\nenable-cache passwd no\nenable-cache passwd yes\n",
         vexo::EDIT_CHANGED},
        {"#enable-cache passwd yes\nenable-cache hosts yes\n",
         "#enable-cache passwd yes\nenable-cache hosts yes\nenable-cache passwd no\nenable-cache group no\n",
         vexo::EDIT_CHANGED},
    };
    for (const auto& row : rows) {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/nscd.conf";
        writeWhole(file, row.in);
        EXPECT_EQ(editNscd(file), row.status) << row.in;
        EXPECT_EQ(readWhole(file), row.out != nullptr ? row.out : row.in) << row.in;
        if (row.status == vexo::EDIT_CHANGED) {
            EXPECT_EQ(readWhole(file + ".pre_kiv"), row.in);
        }
    }
}

TEST(DoNSCDConfig, MissingFileIsIgnored)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        RecordCapture capture("util.configfiles");
        writeWhole(dir.path() + "/nscd.conf", "");
        vexo::FileModifier modifier((dir.path() + "/nscd.conf").c_str(), nullptr, false);
        ::unlink((dir.path() + "/nscd.conf").c_str());
        EXPECT_EQ(vexo::DoNSCDConfig(modifier), vexo::EDIT_IGNORED);
        EXPECT_EQ(RecordCapture::count("does not exist. Please check."), 1u);
    });
}

TEST(ParsePsLine, FourFieldsOnly)
{
    EXPECT_EQ(vexo::ParsePsLine("  412 ?        00:00:00 nscd\n", "nscd"), 412);
    EXPECT_EQ(vexo::ParsePsLine("412 ? 00:00:00 nscd extra\n", "nscd"), 0);
    EXPECT_EQ(vexo::ParsePsLine("412 ? 00:00:00 nscdx\n", "nscd"), 0);
    EXPECT_EQ(vexo::ParsePsLine("PID TTY TIME CMD\n", "nscd"), 0);
    const std::string header = "    PID TTY          TIME CMD\n";
    EXPECT_EQ(vexo::PidFromPsOutput(header + "  1 ? 00:00:01 init\n 22 ? 0 nscd\n 23 ? 0 nscd\n", "nscd"), 22);
    EXPECT_EQ(vexo::PidFromPsOutput(header + "  1 ? 00:00:01 init\n", "nscd"), 0);
    // A line longer than 255 characters is read as two pieces.
    EXPECT_EQ(vexo::PidFromPsOutput(std::string(251, ' ') + "1 ? 0 nscd\n", "nscd"), 0);
    EXPECT_EQ(vexo::PidFromPsOutput(std::string(240, ' ') + "7 ? 00:00 nscd\n", "nscd"), 7);
    EXPECT_EQ(vexo::PidFromPsOutput(std::string(255, ' ') + "8 ? 0 nscd\n", "nscd"), 8);
}

TEST(AppArmorInclude, TrimmedAnyCaseIncludeNamingTheAbstraction)
{
    EXPECT_TRUE(vexo::HasAppArmorInclude("  #include <abstractions/tolvenor>  "));
    EXPECT_TRUE(vexo::HasAppArmorInclude("#INCLUDE <abstractions/tolvenor>"));
    EXPECT_FALSE(vexo::HasAppArmorInclude("include <abstractions/tolvenor>"));
    EXPECT_FALSE(vexo::HasAppArmorInclude("#include <abstractions/base>"));
    EXPECT_FALSE(vexo::HasAppArmorInclude("#include<abstractions/tolvenor>"));
}

TEST(AppArmorProfiles, ApplyTwiceThenRestore)
{
    vexo::test::ScratchDir dir;
    const std::string file = dir.path() + "/nameservice";
    const std::string original = "  #include <abstractions/base>\n  /etc/hosts r,\n# a note\n";
    writeWhole(file, original);
    {
        vexo::FileModifier modifier(file.c_str(), nullptr, false);
        EXPECT_EQ(modifier.apply(vexo::ProcessAppArmorProfiles), vexo::EDIT_CHANGED);
    }
    EXPECT_EQ(readWhole(file), original +
                                   "# lines inserted by Vorantis Fel Strand (tolvenor 5.6.1-330)\n"
                                   "  # tolvenor name service and authentication\n"
                                   "  #include <abstractions/tolvenor>\n");
    {
        vexo::FileModifier modifier(file.c_str(), nullptr, false);
        EXPECT_EQ(modifier.apply(vexo::ProcessAppArmorProfiles), vexo::EDIT_UNCHANGED);
    }
    EXPECT_EQ(vexo::restoreAppArmorProfFiles(file), 0);
    EXPECT_EQ(readWhole(file), original);
    EXPECT_EQ(vexo::restoreAppArmorProfFiles(file), 0);
    EXPECT_EQ(readWhole(file), original);
    EXPECT_EQ(vexo::restoreAppArmorProfFiles(dir.path() + "/missing"), -1);
}

TEST(AppArmorProfiles, UpperCaseIncludeCountsAsEditedLeadingHashNeeded)
{
    vexo::test::ScratchDir dir;
    const std::string file = dir.path() + "/authentication";
    writeWhole(file, "  #INCLUDE <abstractions/tolvenor>\n");
    EXPECT_EQ(vexo::FileModifier(file.c_str(), nullptr, false).apply(vexo::ProcessAppArmorProfiles),
              vexo::EDIT_UNCHANGED);
    EXPECT_EQ(readWhole(file), "  #INCLUDE <abstractions/tolvenor>\n");
    EXPECT_EQ(entriesOf(dir.path()).size(), 1u);
    writeWhole(file, "include <abstractions/tolvenor>\n");
    EXPECT_EQ(vexo::FileModifier(file.c_str(), nullptr, false).apply(vexo::ProcessAppArmorProfiles),
              vexo::EDIT_CHANGED);
    EXPECT_NE(readWhole(file).find("\n  #include <abstractions/tolvenor>\n"), std::string::npos);
}

TEST(AppArmorProfiles, RestoreDropsOurCommentsKeepsOtherIncludes)
{
    vexo::test::ScratchDir dir;
    const std::string file = dir.path() + "/authentication";
    writeWhole(file,
               "#include <abstractions/base>\n# set up by tolvenor\n# Vorantis was here\n"
               "#INCLUDE <abstractions/tolvenor>\n/etc/shadow r, # tolvenor\n");
    EXPECT_EQ(vexo::restoreAppArmorProfFiles(file), 0);
    EXPECT_EQ(readWhole(file), "#include <abstractions/base>\n/etc/shadow r, # tolvenor\n");
}

const char kBlockTail[] =
    "URI     ldap://\nSASL_MACHINE_CCACHE    FILE:/etc/krb5.ccache\nSASL_MACHINE_KEYTAB    ";

// A file the edit creates is made root's, which takes root's powers: the
// test runs as root of a user namespace of its own.
TEST(UpdateLDAPConfig, CreatedAppendedTwiceAndKeytabKey)
{
    vexo::test::runAsNamespaceRoot([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/ldap.conf";
        vexo::updateLDAPConfig("DC=example,DC=com", file);
        const std::string block =
            std::string("BASE    DC=example,DC=com\n") + kBlockTail + "/etc/krb5.keytab\n";
        EXPECT_EQ(readWhole(file), block);

        const std::string existing = "# site\nTLS_CACERT /etc/ssl/certs/ca.pem\n";
        writeWhole(file, existing);
        vexo::updateLDAPConfig("DC=example,DC=com", file);
        EXPECT_EQ(readWhole(file), existing + block);
        EXPECT_EQ(readWhole(file + ".pre_kiv"), existing);

        vexo::Props().put("agentrix.krb5.keytab", "/var/lib/host.keytab");
        vexo::updateLDAPConfig("DC=example,DC=com", file);
        EXPECT_EQ(readWhole(file), existing + block + "BASE    DC=example,DC=com\n" + kBlockTail +
                                       "/var/lib/host.keytab\n");
    });
}

TEST(UpdateLDAPConfig, RefusesBaseWithLineBreak)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        RecordCapture capture("util.configfiles");
        const std::string file = dir.path() + "/ldap.conf";
        writeWhole(file, "BASE dc=old\n");
        for (const std::string& base :
             {std::string("DC=a\nURI ldap://evil"), std::string("DC=a\rURI"), std::string("DC=a\0b", 6)}) {
            vexo::updateLDAPConfig(base, file);
            EXPECT_EQ(readWhole(file), "BASE dc=old\n");
        }
        vexo::updateLDAPConfig("DC=a\nURI ldap://evil", dir.path() + "/new.conf");
        EXPECT_EQ(entriesOf(dir.path()).size(), 1u);
        EXPECT_EQ(RecordCapture::count("Refusing search base with a line break for " + file), 3u);
    });
}

}  // namespace
