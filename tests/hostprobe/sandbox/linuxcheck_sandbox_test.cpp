// linuxcheck.sh over fixture release files in a private /etc, with a uname
// stub for the kernel release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/hostprobe/support/payload_run.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::PayloadEnv;
using vexo::test::PayloadRun;
using vexo::test::Sandbox;

// Every one of these is removed before a row plants its own files, so a row's result depends on
// its own content and not on what the machine has in /etc. A release file that the script reads
// and this list lacks could decide the tag instead of the row.
const char* const RELEASE_FILES[] = {
    "/etc/os-release",      "/etc/lsb-release",       "/etc/redhat-release",  "/etc/oracle-release",
    "/etc/enterprise-release", "/etc/SuSE-release",   "/etc/UnitedLinux-release", "/etc/debian_version",
    "/etc/system-release",  "/etc/vmware-release",    "/etc/issue",
};

// The stub prints this for -a, and the expected output quotes it: once in the uname line, and once
// more in the message for an unsupported system.
const char UNAME_TEXT[] = "Linux hp 4.4.0-21-generic #37 SMP x86_64 GNU/Linux";

// One row is both the input, as planted files and kernel release, and the expected result, as tag
// and patchEnds, from which the full output is built.
struct ReleaseRow {
    const char* name;
    // Path and content, written in this order; an empty list stands for a system with no release
    // file at all.
    std::vector<std::pair<std::string, std::string>> files;
    const char* kernel;  // uname -r
    // Expected after "Vosrev="; the value "unknown" also makes expectedOutput add the failure
    // lines.
    const char* tag;
    bool patchEnds;      // /etc/redhat-release present: PATCH ends itself
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const ReleaseRow& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

// The kernel text lands between single quotes in the shell script, so it must not hold a single
// quote itself. Any option other than -r or -a, or none, prints plain "Linux".
std::string unameStub(const std::string& kernel) {
    return "#!/bin/sh\ncase \"$1\" in\n-r) echo '" + kernel + "' ;;\n-a) echo '" + UNAME_TEXT +
           "' ;;\n*) echo Linux ;;\nesac\n";
}

// Builds the complete standard output, so an extra, missing or reordered line fails the row. For
// Redhat4, with tag "unknown" and patchEnds true, that is the two heading lines, F, two C lines,
// E, the two V lines, the PATCH heading and a last E. For Rhel79 the F and C lines and the last E
// drop out.
std::string expectedOutput(const ReleaseRow& row) {
    std::string out = "VLinux sanity checks\nBOSCHK Verify that this is a supported OS\n";
    // The conversion to std::string makes this compare text; two char pointers would compare
    // addresses.
    if (std::string(row.tag) == "unknown") {
        out += "F\nC" + std::string(UNAME_TEXT) + " is a version of Linux that is not supported\nCby Felstrand.\n";
    }
    out += "E\nVuname says " + std::string(UNAME_TEXT) + "\nVosrev=" + row.tag + "\nBPATCH Linux patch check\n";
    if (row.patchEnds) {
        out += "E\n";
    }
    return out;
}

// The quotes keep a name with spaces one value when the file is read as shell text. ID is the same
// in every row built here, so only the name and version tell such rows apart.
std::string osRelease(const std::string& name, const std::string& version) {
    return "NAME=\"" + name + "\"\nVERSION_ID=\"" + version + "\"\nID=x\n";
}

// Ubuntu1604Pae departs from this release to show that the kernel matters: the same 16.04 file
// gives "ubuntud16.04" here and "ubuntus16.04" with the -pae kernel.
const char* const GENERIC = "4.4.0-21-generic";

// Many rows sit in pairs on either side of a limit: Fedora 25 is unknown but 29 is rhfc29, and
// SUSE 11 server is unknown at patch level 1 but suse11 at 3. Names become test names, so they
// must be unique and hold only letters, digits and underscores.
const ReleaseRow RELEASE_ROWS[] = {
    {"Rhel79", {{"/etc/os-release", osRelease("Red Hat Enterprise Linux Server", "7.9")}}, GENERIC, "rhel7", false},
    {"Fedora25", {{"/etc/os-release", osRelease("Fedora", "25")}}, GENERIC, "unknown", false},
    {"Fedora29", {{"/etc/os-release", osRelease("Fedora", "29")}}, GENERIC, "rhfc29", false},
    {"Debian7", {{"/etc/os-release", osRelease("Debian GNU/Linux", "7")}}, GENERIC, "unknown", false},
    {"Debian9", {{"/etc/os-release", osRelease("Debian GNU/Linux", "9")}}, GENERIC, "deb9", false},
    {"Ubuntu1604Generic", {{"/etc/os-release", osRelease("Ubuntu", "16.04")}}, GENERIC, "ubuntud16.04", false},
    {"Ubuntu1604Pae", {{"/etc/os-release", osRelease("Ubuntu", "16.04")}}, "4.4.0-21-generic-pae", "ubuntus16.04",
     false},
    {"Ubuntu1710", {{"/etc/os-release", osRelease("Ubuntu", "17.10")}}, GENERIC, "unknown", false},
    {"UbuntuMint",
     {{"/etc/os-release", osRelease("Ubuntu", "16.04")}, {"/etc/lsb-release", "DISTRIB_ID=LinuxMint\n"}},
     GENERIC, "unknown", false},
    {"AmazonAmiNew", {{"/etc/os-release", osRelease("Amazon Linux AMI", "2017.09")}}, GENERIC, "amazon", false},
    {"AmazonAmiOld", {{"/etc/os-release", osRelease("Amazon Linux AMI", "2016.03")}}, GENERIC, "unknown", false},
    {"Amazon2", {{"/etc/os-release", osRelease("Amazon Linux", "2")}}, GENERIC, "amazon2", false},
    {"OpenSuse", {{"/etc/os-release", osRelease("openSUSE Leap", "15.1")}}, GENERIC, "unknown", false},
    {"Sles", {{"/etc/os-release", osRelease("SLES", "12.3")}}, GENERIC, "suse12.3", false},
    {"OracleLinux", {{"/etc/os-release", osRelease("Oracle Linux Server", "7.6")}}, GENERIC, "oracle7", false},
    {"UnknownNameThenRedhat",
     {{"/etc/os-release", osRelease("Gentoo", "2.7")},
      {"/etc/redhat-release", "Red Hat Enterprise Linux Server release 6.10 (Santiago)\n"}},
     GENERIC, "rhel6", true},
    {"RedhatClient5", {{"/etc/redhat-release", "Red Hat Enterprise Linux Client release 5.11 (Tikanga)\n"}},
     GENERIC, "rheld5", true},
    {"Redhat4", {{"/etc/redhat-release", "Red Hat Enterprise Linux AS release 4 (Nahant)\n"}}, GENERIC,
     "unknown", true},
    {"Centos6", {{"/etc/redhat-release", "CentOS release 6.10 (Final)\n"}}, GENERIC, "centos6", true},
    {"OracleEnterprise6",
     {{"/etc/enterprise-release", "Enterprise Linux Enterprise Linux Server release 6.1 (Carthage)\n"}}, GENERIC,
     "oracle6", false},
    {"Vmware", {{"/etc/vmware-release", "VMware ESX 4.0\n"}, {"/etc/redhat-release", "CentOS release 6.1\n"}},
     GENERIC, "unknown", true},
    {"Suse11Patch1", {{"/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 1\n"}},
     GENERIC, "unknown", false},
    {"Suse11Patch3", {{"/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 3\n"}},
     GENERIC, "suse11", false},
    {"Suse11Desktop",
     {{"/etc/SuSE-release", "SUSE Linux Enterprise Desktop 11 (x86_64)\nVERSION = 11.0\nPATCHLEVEL = 2\n"}}, GENERIC,
     "sused11", false},
    {"Suse10", {{"/etc/SuSE-release", "SUSE Linux Enterprise Server 10 (x86_64)\nVERSION = 10\nPATCHLEVEL = 4\n"}},
     GENERIC, "unknown", false},
    {"LsbUbuntu1511", {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=15.11\n"}}, GENERIC, "ubuntus16.04",
     false},
    {"LsbUbuntu1404", {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=14.04\n"}}, GENERIC, "unknown",
     false},
    {"DebianVersionOnly", {{"/etc/debian_version", "12.1\n"}}, GENERIC, "unknown", false},
    {"NothingAtAll", {}, GENERIC, "unknown", false},
    // Release files are shell text: what they print or assign stays inside.
    {"ReleaseFilePrintsProtocolLines",
     {{"/etc/os-release", "echo 'BEVIL x'\necho E >&2\nuname_text=overwritten\nNAME=\"Debian GNU/Linux\"\n"
                          "VERSION_ID=\"9\"\n"}},
     GENERIC, "deb9", false},
};

class LinuxCheck : public ::testing::TestWithParam<ReleaseRow> {};

// Compares output, error text and status exactly. This is what gives the row with the printing
// release file its force: a stray "BEVIL x" or an E on standard error would show up here.
TEST_P(LinuxCheck, Row) {
    const ReleaseRow& row = GetParam();
    Sandbox sandbox;
    sandbox.run([&] {
        // The result of unlink is ignored because a file that is not there is already in the
        // wanted state. This has to come before the row's files are written, or it would delete
        // them.
        for (const char* file : RELEASE_FILES) {
            ::unlink(file);
        }
        for (const auto& [path, content] : row.files) {
            vexo::test::writeFile(path, content);
        }
        PayloadEnv env;
        // The rpm stub prints nothing and fails, so an installed rpm cannot change the outcome
        // from one machine to the next.
        env.stubs = {{"uname", unameStub(row.kernel)}, {"rpm", "#!/bin/sh\nexit 1\n"}};
        PayloadRun run = vexo::test::runPayload("linuxcheck.sh", env);
        EXPECT_EQ(run.out, expectedOutput(row));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Scripts, LinuxCheck, ::testing::ValuesIn(RELEASE_ROWS),
                         [](const ::testing::TestParamInfo<ReleaseRow>& info) { return info.param.name; });

// Runs with no stubs and with the release files left as they are, so it passes only where the
// script finds a supported Debian.
TEST(LinuxCheckHost, ThisDebianIsSupported) {
    Sandbox sandbox;
    sandbox.run([] {
        PayloadRun run = vexo::test::runPayload("linuxcheck.sh");
        // Only the start of the tag is checked, so the Debian version may change without touching
        // the test.
        EXPECT_NE(run.out.find("\nVosrev=deb"), std::string::npos) << run.out;
        // The newlines on both sides match F as a whole line, not an F inside other text.
        EXPECT_EQ(run.out.find("\nF\n"), std::string::npos);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    });
}

}  // namespace
