// The Samba probe through helpers at the fixed path: canned outputs, the
// shipped helper over Debian's own Samba, and the search for libtdb.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "credapi/libtdbso.h"
#include "credapi/samba_info.h"
#include "credapi/samba_interop.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "tests/credapi/support/credapi_test_util.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// Checks how populate turns the output of a helper script into the fields of SambaInfo, and how
// findLibTdb and SambaInterop::findSmbD locate the library and the daemon. The helper is called
// with -b for the build paths, -v for the version and -c for the configuration, and its lines are
// parsed one by one. Tests install a script with withHelper, run the probe inside the sandbox and
// compare fields and log records. The expected values depend on spacing and letter case in the
// canned text, so that text must be edited with care.
const std::string kBuild =
    "Build environment:\n"
    "Paths:\n"
    "   SBINDIR: /opt/vorantis/samba/sbin\n"
    "   BINDIR: /opt/vorantis/samba/bin\n"
    "   CONFIGFILE: /opt/vorantis/samba/etc/smb.conf\n"
    "   LOGFILEBASE: /var/log/samba\n"
    "   LIBDIR: /opt/vorantis/samba/lib\n"
    "   SHLIBEXT: so\n"
    "   LOCKDIR: /run/samba\n"
    "   PRIVATE_DIR: /var/lib/samba/private\n"
    "System Headers:\n"
    "   HAVE_KRB5_H\n"
    "   HAVE_LDAP\n"
    "   WITH_ADS\n";

// The mixed case is deliberate: the probe puts the workgroup in capitals but leaves realm and
// NetBIOS name as written.
const std::string kConfig =
    "# Global parameters\n[global]\n"
    "\tnetbios name = Client\n"
    "\trealm = Example.Test\n"
    "\tsecurity = ADS\n"
    "\tworkgroup = example\n"
    "\ttemplate homedir = /home/%D/%U\n"
    "\ttemplate shell = /bin/bash\n";

// The script is run as a program, hence mode 0755. The box is returned before it runs, so a caller
// can still seed more files into it.
Sandbox withHelper(const std::string& script)
{
    Sandbox box;
    box.overlay("/usr/share").seed(SAMBA_INFO_SCRIPT, script, 0755);
    return box;
}

TEST(SambaProbe, CannedOutputs)
{
    // Two version lines are offered and the first one counts, even with "smbstatus: " in front;
    // the record check near the end shows that the second is not read.
    withHelper(cannedHelper("smbstatus: Version 3.6.23\nVersion 9.9.9\n", kBuild, kConfig)).run([] {
        RecordCapture capture("samba.libtdbso", Logger::TRACE);
        SambaInfo info("");
        ASSERT_TRUE(populate(info, ""));
        EXPECT_EQ(info.basePath, "/opt/vorantis/samba");
        EXPECT_EQ(info.version, "3.6.23");
        EXPECT_EQ(info.majorVersion, 3);
        EXPECT_EQ(info.minorVersion, 6);
        EXPECT_EQ(info.revision, 23);
        EXPECT_EQ(info.sbinDir, "/opt/vorantis/samba/sbin");
        EXPECT_EQ(info.binDir, "/opt/vorantis/samba/bin");
        EXPECT_EQ(info.libDir, "/opt/vorantis/samba/lib");
        EXPECT_EQ(info.shlibExt, "so");
        EXPECT_EQ(info.lockDir, "/run/samba");
        EXPECT_EQ(info.configFile, "/opt/vorantis/samba/etc/smb.conf");
        // The probe adds the file name to PRIVATE_DIR; the helper prints the directory alone.
        EXPECT_EQ(info.secretsPath, "/var/lib/samba/private/secrets.tdb");
        EXPECT_TRUE(info.haveKrb5) << "HAVE_KRB5_H contains HAVE_KRB5";
        EXPECT_TRUE(info.haveLdap);
        EXPECT_TRUE(info.withAds);
        EXPECT_EQ(info.netbiosName, "Client");
        EXPECT_EQ(info.realm, "Example.Test");
        EXPECT_EQ(info.workgroup, "EXAMPLE");
        EXPECT_TRUE(info.securityAds);
        EXPECT_EQ(info.homeDirTemplate, "/home/%D/%U");
        EXPECT_EQ(info.shellTemplate, "/bin/bash");
        // After populate the child process has been dealt with and its pipe closed, which the
        // values 0 and -1 stand for.
        EXPECT_EQ(info.childPid, 0);
        EXPECT_EQ(info.stream, -1);
        // The logged line keeps its leading blanks, so the text has four spaces after the colon:
        // one from the message and three from the helper.
        EXPECT_EQ(RecordCapture::count("smbd -b output:    SBINDIR: /opt/vorantis/samba/sbin"), 1U);
        EXPECT_EQ(RecordCapture::count("Samba smbstatus output: smbstatus: Version 3.6.23"), 1U);
        EXPECT_EQ(RecordCapture::count("Samba smbstatus output: Version 9.9.9"), 0U) << "not read";
        EXPECT_EQ(RecordCapture::count("testparm output: \tworkgroup = example"), 1U);
        EXPECT_EQ(RecordCapture::count("execSambaVersion: Returns 3.6.23"), 1U);
    });
}

// One version output and the fields it must give. The three numbers stay 0 when the first line
// holds no version.
struct VersionCase {
    const char* output;
    const char* version;
    int major, minor, revision;
    const char* info;  // an INFO text expected, or ""
};

TEST(SambaProbe, VersionLines)
{
    // "4.7.6-Ubuntu" is stored in capitals, and the revision 6 is read up to the dash. "4.17" has
    // no third part, so the revision stays 0 and the warning shows 4.17.0. After "Version unknown"
    // the 4.1.1 on the second line is not used, and the version field holds an explanatory text
    // instead.
    const VersionCase cases[] = {
        {"Version 4.7.6-Ubuntu\n", "4.7.6-UBUNTU", 4, 7, 6, ""},
        {"Version unknown\nVersion 4.1.1\n", "Samba smbstatus: -V not supported (probably a Samba 2.xx version)", 0, 0,
         0, ""},
        {"smbstatus: unknown option -V\nusage: smbstatus\n",
         "Samba smbstatus: -V not supported (probably a Samba 2.xx version)", 0, 0, 0, ""},
        {"Version 4.17\n", "4.17", 4, 17, 0, "Unable to get Samba Version Information correctly(4.17.0)."},
        {"", "Samba smbstatus: -V not supported (probably a Samba 2.xx version)", 0, 0, 0, ""},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.output);
        withHelper(cannedHelper(c.output, kBuild, kConfig)).run([&] {
            RecordCapture capture("samba.libtdbso", Logger::TRACE);
            SambaInfo info("/base");
            // populate still reports success when the version cannot be read, so callers must look
            // at majorVersion to tell.
            EXPECT_TRUE(populate(info, ""));
            // A base path given to the constructor is kept, although the helper's output names
            // other directories.
            EXPECT_EQ(info.basePath, "/base");
            EXPECT_EQ(info.version, c.version);
            EXPECT_EQ(info.majorVersion, c.major);
            EXPECT_EQ(info.minorVersion, c.minor);
            EXPECT_EQ(info.revision, c.revision);
            if (*c.info != '\0') {
                EXPECT_EQ(RecordCapture::count(c.info), 1U);
            }
        });
    }
}

// One line of helper output and the single field to look at after the probe; field names are those
// understood by field().
struct LineCase {
    const char* build;
    const char* config;
    const char* field;
    const char* value;
};

std::string field(const SambaInfo& info, const std::string& name)
{
    if (name == "sbinDir") return info.sbinDir;
    if (name == "binDir") return info.binDir;
    if (name == "libDir") return info.libDir;
    if (name == "secretsPath") return info.secretsPath;
    if (name == "netbiosName") return info.netbiosName;
    if (name == "workgroup") return info.workgroup;
    if (name == "realm") return info.realm;
    // An unknown name gives a value that no row expects, so a misspelt field name fails the
    // comparison.
    return "?";
}

TEST(SambaProbe, LineRules)
{
    // SBINDIR contains the text BINDIR and must not set binDir. A repeated key takes its last
    // value, and a private directory from the configuration wins over the built-in one. A key
    // without a value gives an empty field, except for the NetBIOS name, which falls back to the
    // host name. Twenty letters are cut to 15, and a carriage return before the newline is
    // dropped.
    const LineCase cases[] = {
        {"   SBINDIR: /usr/sbin\n", "", "binDir", ""},
        {"   SBINDIR: /usr/sbin\n", "", "sbinDir", "/usr/sbin"},
        {"   BINDIR: /first\n   BINDIR: /second\n", "", "binDir", "/second"},
        {"   PRIVATE_DIR: /var/lib/samba/private\n", "", "secretsPath", "/var/lib/samba/private/secrets.tdb"},
        {"   PRIVATE_DIR: /build/private\n", "\tprivate dir = /conf/private\n", "secretsPath",
         "/conf/private/secrets.tdb"},
        {"   LIBDIR:", "", "libDir", ""},
        {"   LIBDIR: ", "", "libDir", ""},
        {"", "\tnetbios name =", "netbiosName", "PROBEHOST"},
        {"", "\tnetbios name = ", "netbiosName", "PROBEHOST"},
        {"", "\tnetbios name = ABCDEFGHIJKLMNOPQRST\n", "netbiosName", "ABCDEFGHIJKLMNO"},
        {"", "\tworkgroup = example\r\n", "workgroup", "EXAMPLE"},
        {"", "\trealm = lower.case\n", "realm", "lower.case"},
        {"", "\trealm = ", "realm", ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::string(c.build) + "|" + c.config + "|" + c.field);
        withHelper(cannedHelper("Version 4.17.12\n", c.build, c.config))
            .run([&] {
                // This supplies the host name for the fallback, so it has to be set before
                // populate runs.
                Props().put("kset.prew2k.host", "PROBEHOST");
                RecordCapture capture("samba.libtdbso", Logger::DEBUG);
                SambaInfo info("");
                ASSERT_TRUE(populate(info, ""));
                EXPECT_EQ(field(info, c.field), c.value);
                // Using the fallback must leave a record, and so must the trimming checked below,
                // since in both cases the name differs from smb.conf.
                if (std::string(c.field) == "netbiosName" && std::string(c.value) == "PROBEHOST") {
                    EXPECT_EQ(RecordCapture::count(
                                  "NETBIOS Name is not defined in smb.conf,use hostname(PROBEHOST) instead. "),
                              1U);
                }
                if (std::string(c.value) == "ABCDEFGHIJKLMNO") {
                    EXPECT_EQ(RecordCapture::count(
                                  "NETBIOS name is longer than 15 chars.Trim down the name to 'ABCDEFGHIJKLMNO'"),
                              1U);
                }
            });
    }
}

TEST(SambaProbe, HelperSeesNoEnvironmentAndLongLinesAreCut)
{
    // A value of 102400 characters, far beyond the 4096 bytes kept of one line.
    const std::string longValue(100 * 1024, 'L');
    // The script reports what it finds in its own environment: the first entry of
    // /proc/$$/environ, then HOME and VEXO_MARK, with the word "unset" where a variable is
    // missing.
    const std::string script = "#!/bin/sh\n"
                               "case $2 in\n"
                               "  -b) read -r environment < /proc/$$/environ\n"
                               "      printf '   BINDIR: [%s][%s%s]\\n' \"$environment\" \"${HOME-unset}\" "
                               "\"${VEXO_MARK-unset}\"\n"
                               "      printf '   LIBDIR: " + longValue + "\\n   SHLIBEXT: so\\n' ;;\n"
                               "  -v) printf 'Version 4.17.12\\n' ;;\n"
                               "esac\n";
    withHelper(script).run([&] {
        // Set in the calling process just before the probe, so the helper would see it if the
        // environment were inherited.
        setenv("VEXO_MARK", "set", 1);
        SambaInfo info("");
        ASSERT_TRUE(populate(info, "/given"));
        EXPECT_EQ(info.basePath, "/given");
        EXPECT_EQ(info.binDir, "[][unsetunset]") << "an empty environment";
        // The text "   LIBDIR: " takes 3 + 7 + 1 = 11 of the 4096 bytes, which leaves 4085 for the
        // value.
        EXPECT_EQ(info.libDir, std::string(4096 - 11, 'L')) << "the line is cut at 4096 bytes";
        // The rest of the long line has to be discarded up to its newline, or it would be taken
        // for the following line.
        EXPECT_EQ(info.shlibExt, "so") << "the next line is read whole";
    });
}

TEST(SambaProbe, NoHelper)
{
    Sandbox().overlay("/usr/share").run([] {
        std::filesystem::remove(SAMBA_INFO_SCRIPT);
        RecordCapture capture("samba.libtdbso", Logger::DEBUG);
        SambaInfo info("");
        EXPECT_FALSE(populate(info, ""));
        EXPECT_EQ(info.majorVersion, 0);
        // errno 2 is ENOENT: the script is not there to be started.
        EXPECT_EQ(RecordCapture::count("sambaOpen: spawnfv failed: (errno=2)"), 1U);
        EXPECT_EQ(RecordCapture::count("Failed to populate information for samba installed on /opt/vorantis/samba"),
                  1U);
        // With no LIBDIR known the result is an empty path and a record, not an exception; an
        // unreadable LIBDIR is treated differently in LibraryScan.
        EXPECT_EQ(findLibTdb(""), "");
        EXPECT_EQ(RecordCapture::count("Unable to determine LIBDIR in samba, can't locate libtdb."), 1U);
    });
}

TEST(SambaProbe, DebiansSambaThroughTheShippedHelper)
{
    const std::string member = "[global]\n"
                               "\tworkgroup = EXAMPLE\n"
                               "\trealm = EXAMPLE.TEST\n"
                               "\tsecurity = ADS\n"
                               "\tnetbios name = CLIENT\n"
                               "\tprivate dir = /var/lib/vexo-samba/private\n";
    withHelper(readWhole(SAMBA_INFO_SH)).seed("/etc/samba/smb.conf", member).run([] {
        SambaInfo info("");
        ASSERT_TRUE(populate(info, ""));
        const std::string version = shell("/usr/bin/smbstatus -V");
        ASSERT_EQ(version.rfind("Version ", 0), 0U) << version;
        // "Version " is 8 characters long, so substr(8) leaves the number and the newline of the
        // command output. The probe stores the version in capitals, hence toUpper.
        EXPECT_EQ(info.version + "\n", toUpper(version.substr(8)));
        EXPECT_EQ(info.majorVersion, 4);
        EXPECT_GE(info.minorVersion, 17);
        EXPECT_EQ(info.libDir, "/usr/lib/x86_64-linux-gnu");
        EXPECT_EQ(info.shlibExt, "so");
        EXPECT_EQ(info.sbinDir, "/usr/sbin");
        EXPECT_EQ(info.binDir, "/usr/bin");
        // The path comes from the private dir line in the seeded smb.conf and not from the
        // directory built into Debian's Samba.
        EXPECT_EQ(info.secretsPath, "/var/lib/vexo-samba/private/secrets.tdb");
        EXPECT_EQ(info.workgroup, "EXAMPLE");
        EXPECT_EQ(info.realm, "EXAMPLE.TEST");
        EXPECT_EQ(info.netbiosName, "CLIENT");
        EXPECT_TRUE(info.securityAds);
        EXPECT_TRUE(info.haveKrb5);
        // The library found from the probe is Debian's libtdb.
        const std::string found = findLibTdb("");
        // Only the beginning is compared, so a version suffix such as .1 may follow.
        EXPECT_EQ(found.rfind("/usr/lib/x86_64-linux-gnu/libtdb.so", 0), 0U) << found;
        EXPECT_EQ(SambaInterop::findSmbD(""), 2);
    });
}

TEST(SambaProbe, LibraryScan)
{
    // The files placed in LIBDIR and the one that must be chosen; an empty result means that none
    // of them fits.
    struct ScanCase {
        std::vector<std::string> entries;
        std::string result;  // relative to the directory
    };
    // A name has to contain both libtdb and the library extension, so libtdb.la and libother.so
    // are passed over. Capitals are accepted, and the name is returned as it stands on disk.
    const ScanCase cases[] = {
        {{"libtdb.la", "libtdb.so.1"}, "libtdb.so.1"},
        {{"LIBTDB.SO.1"}, "LIBTDB.SO.1"},
        {{"libtdb.la", "libother.so"}, ""},
        {{"libtdb.so"}, "libtdb.so"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.result);
        Sandbox box = withHelper(cannedHelper("Version 4.17.12\n", "   LIBDIR: /var/lib/fake-samba\n   SHLIBEXT: so\n", ""));
        box.seedDir("/var/lib/fake-samba");
        for (const std::string& entry : c.entries)
            box.seed("/var/lib/fake-samba/" + entry, "");
        box.run([&] {
            EXPECT_EQ(findLibTdb(""), c.result.empty() ? std::string() : "/var/lib/fake-samba/" + c.result);
        });
    }
    // An unreadable LIBDIR: openLib reports it.
    withHelper(cannedHelper("Version 4.17.12\n", "   LIBDIR: /nowhere\n   SHLIBEXT: so\n", "")).run([] {
        RecordCapture capture("samba.libtdbso", Logger::DEBUG);
        // Called directly, findLibTdb passes the failure on as an exception.
        EXPECT_THROW(findLibTdb(""), NotFoundException);
        // The constructor does not throw for the same directory; it logs the error and leaves the
        // object unloaded, so callers have to ask isLoaded.
        LibTdb lib("");
        EXPECT_FALSE(lib.isLoaded());
        // The count is 1 after two failed searches, so the record is written where LibTdb opens
        // the library and not by findLibTdb.
        EXPECT_EQ(RecordCapture::count("ERROR samba.libtdbso Libtdb does not exists - Cannot open directory /nowhere: "),
                  1U);
    });
}

TEST(SambaProbe, FindSmbD)
{
    // Three base directories: one with an empty sbin, one with a regular smbd file, and one where
    // smbd is a symbolic link whose target is not created here.
    Sandbox()
        .seedDir("/var/lib/base1/sbin")
        .seed("/var/lib/base2/sbin/smbd", "", 0755)
        .seedLink("/var/lib/base3/sbin/smbd", "/var/lib/missing")
        .run([] {
            RecordCapture capture("samba.interop", Logger::DEBUG);
            EXPECT_EQ(SambaInterop::findSmbD("/var/lib/base1"), 0);
            EXPECT_EQ(SambaInterop::findSmbD("/var/lib/base2"), 2);
            // The link gives 1 even though its target was not made, so the link itself is examined
            // and not followed. 0 stands for not found and 2 for a regular file.
            EXPECT_EQ(SambaInterop::findSmbD("/var/lib/base3"), 1);
            EXPECT_EQ(RecordCapture::count("SambaInterop::findSmbD - not found /var/lib/base1/sbin/smbd"), 1U);
            EXPECT_EQ(RecordCapture::count("SambaInterop::findSmbD - found /var/lib/base2/sbin/smbd"), 1U);
            EXPECT_EQ(RecordCapture::count("SambaInterop::findSmbD - found symbolic link /var/lib/base3/sbin/smbd"),
                      1U);
        });
}

}  // namespace
}  // namespace vexo::test
