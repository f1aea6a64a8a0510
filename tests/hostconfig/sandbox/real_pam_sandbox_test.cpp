// Debian's PAM (pamtester) over the edited files, with the stand-in module
// in the module directory: a listed user logs in through it, root still
// through pam_unix, anybody else is refused; after the restore the files
// are Debian's again, byte for byte, and the listed user is refused too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostconfig/file_modifier.h"
#include "hostconfig/pam_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/real_pam.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::existsNoFollow;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

using vexo::test::installPamDouble;
using vexo::test::kPamModuleDir;
using vexo::test::kRootPassword;
using vexo::test::pamtester;

struct DebianPamFile {
    const char* path;
    int type;
};

const DebianPamFile kCommonFiles[] = {
    {"/etc/pam.d/common-auth", 1},
    {"/etc/pam.d/common-account", 2},
    {"/etc/pam.d/common-session", 3},
    {"/etc/pam.d/common-password", 4},
};

TEST(RealPam, DirectoryLayout)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages-test)";
    Sandbox().overlay(kPamModuleDir).run([] {
        installPamDouble();
        std::vector<std::string> debian;
        for (const DebianPamFile& f : kCommonFiles)
            debian.push_back(readWhole(f.path));
        ASSERT_EQ(runProgram({"/usr/sbin/chpasswd"}, std::string("root:") + kRootPassword + "\n").status, 0);
        // Before the edit the stand-in module is not used.
        EXPECT_NE(pamtester("login", "tvuser", "wrong", {"authenticate"}).status, 0);

        for (const DebianPamFile& f : kCommonFiles)
            vexo::PAMModifier(f.path, f.type, false).process(vexo::ProcessPAM_D_File);
        for (const DebianPamFile& f : kCommonFiles)
            EXPECT_NE(readWhole(f.path).find("pam_tolvenor.so"), std::string::npos) << f.path;

        const vexo::test::ProgramRun listed = pamtester("login", "tvuser", "", {"authenticate", "acct_mgmt"});
        EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
        const vexo::test::ProgramRun root = pamtester("login", "root", kRootPassword, {"authenticate"});
        EXPECT_EQ(root.status, 0) << root.out << root.err;
        EXPECT_NE(pamtester("login", "root", "wrong", {"authenticate"}).status, 0);
        EXPECT_NE(pamtester("login", "tvstranger", "wrong", {"authenticate"}).status, 0);

        for (const DebianPamFile& f : kCommonFiles)
            EXPECT_EQ(vexo::PAMModifier(f.path, f.type, false).restoreConfig(vexo::restorePAMFile), 0) << f.path;
        for (size_t i = 0; i < std::size(kCommonFiles); ++i) {
            EXPECT_EQ(readWhole(kCommonFiles[i].path), debian[i]) << kCommonFiles[i].path;
            EXPECT_FALSE(existsNoFollow(std::string(kCommonFiles[i].path) + ".pre_kiv"));
        }
        EXPECT_NE(pamtester("login", "tvuser", "wrong", {"authenticate"}).status, 0);
        const vexo::test::ProgramRun rootAgain = pamtester("login", "root", kRootPassword, {"authenticate"});
        EXPECT_EQ(rootAgain.status, 0) << rootAgain.out << rootAgain.err;
    });
}

TEST(RealPam, SingleFileLayout)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages-test)";
    const std::string conf =
        "# single-file layout\n"
        "other auth required pam_permit.so\n"
        "other account required pam_permit.so\n"
        "tvconf auth required pam_deny.so\n"
        "rsh auth required pam_tolvenor.so.1\n"
        "rlogin auth required pam_deny.so\n";
    // Debian's library takes the directory layout whenever "/etc/pam.d" or
    // its vendor directory "/usr/lib/pam.d" is a directory, even an empty
    // one: both go, inside the sandbox's copy-on-write views.
    Sandbox().overlay("/usr/lib").seed("/etc/pam.conf", conf).run([&] {
        installPamDouble();
        ASSERT_EQ(runProgram({"/bin/rm", "-rf", "/etc/pam.d", "/usr/lib/pam.d"}).status, 0);
        EXPECT_NE(pamtester("rsh", "tvuser", "x", {"authenticate"}).status, 0);
        EXPECT_NE(pamtester("tvconf", "tvuser", "x", {"authenticate"}).status, 0);

        EXPECT_EQ(vexo::ProcessPAMFile("/etc/pam.conf", 0), 1);
        const std::string edited = readWhole("/etc/pam.conf");
        EXPECT_EQ(edited, std::string(vexo::PAM_HEADER_LINE) + "\n# single-file layout\n" +
                              "other auth required pam_permit.so\nother account required pam_permit.so\n" +
                              "tvconf auth required pam_deny.so\n#rsh auth required pam_tolvenor.so.1\n" +
                              "rlogin auth required pam_deny.so\n");
        // The library takes the edited file: rsh now falls to "other".
        const vexo::test::ProgramRun rsh = pamtester("rsh", "tvuser", "x", {"authenticate"});
        EXPECT_EQ(rsh.status, 0) << rsh.out << rsh.err;
        EXPECT_NE(pamtester("tvconf", "tvuser", "x", {"authenticate"}).status, 0);

        // The restore takes the header out; the commented line stays.
        EXPECT_EQ(vexo::restorePAMFile("/etc/pam.conf"), 0);
        EXPECT_EQ(readWhole("/etc/pam.conf"), edited.substr(edited.find('\n') + 1));
    });
}

}  // namespace
