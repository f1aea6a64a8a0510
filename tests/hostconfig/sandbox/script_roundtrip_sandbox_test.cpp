// The installed auto-edit scripts against the built-in editors on the real
// /etc paths: the same edit from either mode, and either mode's restore
// over either mode's edit brings the files back byte for byte; glibc,
// Debian's nscd and AppArmor's parser over what the scripts leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/drivers.h"
#include "hostconfig/pam_edit.h"
#include "hostconfig/scripts.h"
#include "runtime/properties.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/nss_double.h"
#include "tests/hostconfig/sandbox/real_pam.h"
#include "tests/hostconfig/sandbox/script_mode.h"
#include "tests/hostconfig/sandbox/standins.h"
#include "tests/support/sandbox.h"

namespace script_roundtrip {

using vexo::test::etcState;
using vexo::test::expectModesAgree;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

using vexo::test::installNssDouble;

int getentStatus(const char* database, const char* key)
{
    return runProgram({"/usr/bin/getent", database, key}).status;
}

struct SwitchRow {
    const char* name;
    std::string text;  // "" keeps Debian's file
    std::vector<std::pair<std::string, std::string>> settings;
    bool exact;  // the restores give back the file as it was
};

TEST(ScriptMode, SwitchEditedAndRestoredAsBuiltIn)
{
    const SwitchRow rows[] = {
        {"Debian's switch", "", {{"kset.schema", "NULL"}}, true},
        {"extra databases and reactions in a zone",
         "passwd: files\ngroup:     files # local\nshadow: files\nnetgroup: nis\nhosts: files dns\n"
         "networks: files\n\tinitgroups: db files\ninitgroups: files\nservices: db files\n",
         {{"kset.schema", "ZONE"},
          {"agentrix.autoedit.nss.xmaps", "netgroup, hosts,networks,services"},
          {"agentrix.autoedit.nss.hosts.reaction", "[NOTFOUND=continue]"},
          {"agentrix.autoedit.nss.networks.reaction", "[UNAVAIL=return]trailing"},
          {"agentrix.autoedit.nss.services.reaction", "NOTFOUND=return]"}},
         true},
        {"no passwd and group lines, two shadow lines, a near name",
         "# comment\nshadow: tolvenorx files\nshadow: files\n#passwd: files\n",
         {{"kset.schema", "ZONE"}},
         false},
        {"the source named already, no blank after a label",
         "passwd:tolvenor files\ngroup: files tolvenor\nshadow:files\n", {{"kset.schema", "NULL"}}, false},
    };
    for (const SwitchRow& row : rows) {
        SCOPED_TRACE(row.name);
        vexo::test::scriptModeSandbox().run([&] {
            vexo::test::installAutoEditScripts();
            installNssDouble();
            vexo::test::onlyArea("nss");
            for (const auto& [key, value] : row.settings)
                vexo::Props().put(key, value);
            if (!row.text.empty())
                writeWhole("/etc/nsswitch.conf", row.text);
            if (row.exact) {
                ASSERT_NE(getentStatus("passwd", "tvuser"), 0);
            }
            expectModesAgree(
                [] {
                    const std::string conf = readWhole("/etc/nsswitch.conf");
                    EXPECT_EQ(getentStatus("passwd", "tvuser"), 0) << conf;
                    EXPECT_EQ(getentStatus("group", "tvgroup"), 0) << conf;
                    EXPECT_EQ(getentStatus("passwd", "root"), 0) << conf;
                },
                row.exact);
            if (row.exact) {
                EXPECT_NE(getentStatus("passwd", "tvuser"), 0);
            }
        });
    }
}

// Without a zone schema script mode passes no extra databases: a listed
// "hosts" is left alone (the built-in editor adds the source to it), and
// either restore still gives the file back.
TEST(ScriptMode, SwitchWithoutZoneSchemaLeavesExtraDatabases)
{
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        vexo::test::onlyArea("nss");
        vexo::Props().put("kset.schema", "NULL_AUTO");
        vexo::Props().put("agentrix.autoedit.nss.xmaps", "hosts");
        const std::string text = "passwd: files\ngroup: files\nhosts: files dns\n";
        writeWhole("/etc/nsswitch.conf", text);
        vexo::test::applyIn(true);
        EXPECT_EQ(readWhole("/etc/nsswitch.conf"), "passwd: tolvenor  files\ngroup: tolvenor  files\nhosts: files dns\n");
        EXPECT_EQ(readWhole("/etc/nsswitch.conf.pre_kiv"), text);
        EXPECT_EQ(vexo::test::restoreIn(false), 0);
        EXPECT_EQ(readWhole("/etc/nsswitch.conf"), text);
        vexo::test::applyIn(false);
        EXPECT_EQ(readWhole("/etc/nsswitch.conf"),
                  "passwd: tolvenor  files\ngroup: tolvenor  files\nhosts: tolvenor  files dns\n");
        EXPECT_EQ(vexo::test::restoreIn(true), 0);
        EXPECT_EQ(readWhole("/etc/nsswitch.conf"), text);
        EXPECT_NE(::access("/etc/nsswitch.conf.pre_kiv", F_OK), 0);
    });
}

// A switch behind a relative link, mode 0640 and group 42: the link's end
// is edited, the link stays, mode and owner are kept.
TEST(ScriptMode, SwitchBehindALinkKeepsLinkModeAndOwner)
{
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        vexo::test::onlyArea("nss");
        vexo::Props().put("kset.schema", "NULL");
        ::mkdir("/etc/nss.d", 0755);
        writeWhole("/etc/nss.d/switch", "passwd: files\ngroup: files\n");
        ASSERT_EQ(::chmod("/etc/nss.d/switch", 0640), 0);
        ASSERT_EQ(::chown("/etc/nss.d/switch", 0, 42), 0);
        ASSERT_EQ(::unlink("/etc/nsswitch.conf"), 0);
        ASSERT_EQ(::symlink("nss.d/switch", "/etc/nsswitch.conf"), 0);
        const auto edited = expectModesAgree();
        EXPECT_EQ(edited.at("/etc/nsswitch.conf"), std::to_string(S_IFLNK | 0777) + " 0:0 -> nss.d/switch");
        EXPECT_EQ(edited.at("/etc/nss.d/switch"),
                  std::to_string(S_IFREG | 0640) + " 0:42\npasswd: tolvenor  files\ngroup: tolvenor  files\n");
        EXPECT_EQ(edited.at("/etc/nss.d/switch.pre_kiv"),
                  std::to_string(S_IFREG | 0640) + " 0:42\npasswd: files\ngroup: files\n");
    });
}

TEST(ScriptMode, NscdConfigurationEditedAndRestoredAsBuiltIn)
{
    const struct {
        const char* name;
        std::string text;  // "" keeps Debian's file
    } rows[] = {
        {"Debian's nscd.conf", ""},
        {"values, comments and gaps",
         "#enable-cache passwd yes\n\t enable-cache \tpasswd\tyes   # cached\nenable-cache group \n"
         "enable-cache passwd yes\nENABLE-CACHE hosts yes\n"},
        {"nothing to change", "enable-cache passwd no\nenable-cache group no\n"},
        {"empty", "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vexo::test::scriptModeSandbox().run([&] {
            vexo::test::installAutoEditScripts();
            vexo::test::onlyArea("nscd");
            vexo::Props().put("kset.schema", "NULL");
            if (!row.text.empty())
                writeWhole("/etc/nscd.conf", row.text);
            const auto before = etcState();
            const auto edited = expectModesAgree();
            const std::string conf = edited.at("/etc/nscd.conf");
            EXPECT_NE(conf.find("passwd"), std::string::npos);
            if (row.text.rfind("enable-cache passwd no", 0) == 0) {
                EXPECT_EQ(vexo::test::differences(before, edited), "");
            }
        });
    }
}

TEST(ScriptMode, AppArmorAbstractionsEditedParsedAndRestoredAsBuiltIn)
{
    const std::string package = HOSTCONFIG_APPARMOR_PACKAGE;
    if (::access((package + "/sbin/apparmor_parser").c_str(), X_OK) != 0)
        FAIL() << "the apparmor package is not unpacked in the build tree (scripts/build)";
    for (const bool includedAlready : {false, true}) {
        SCOPED_TRACE(includedAlready ? "nameservice holds the include" : "Debian's abstractions");
        vexo::test::scriptModeSandbox().run([&] {
            vexo::test::installAutoEditScripts();
            vexo::test::onlyArea("apparmor");
            vexo::Props().put("kset.schema", "NULL");
            for (const char* dir : {"abi", "abstractions", "tunables"}) {
                ASSERT_EQ(runProgram({"/bin/cp", "-a", package + "/etc/apparmor.d/" + dir, "/etc/apparmor.d/"}).status,
                          0);
            }
            writeWhole("/etc/apparmor.d/abstractions/tolvenor", "  /etc/tolvenor/** r,\n");
            if (includedAlready) {
                const std::string path = "/etc/apparmor.d/abstractions/nameservice";
                writeWhole(path, readWhole(path) + "  #INCLUDE <abstractions/tolvenor>\n");
            }
            vexo::test::installRecorder("/etc/init.d/apparmor", "/run/apparmor-init.log");
            const std::string profile =
                "abi <abi/3.0>,\ninclude <tunables/global>\nprofile vexotest /usr/bin/true {\n"
                "  include <abstractions/authentication>\n  include <abstractions/nameservice>\n}\n";
            writeWhole("/run/vexotest.profile", profile);
            const std::vector<std::string> parse = {package + "/sbin/apparmor_parser", "-Q", "-K", "--base",
                                                    "/etc/apparmor.d", "-I", "/etc/apparmor.d", "/run/vexotest.profile"};
            // The restores drop the administrator's own include too.
            expectModesAgree(
                [&] {
                    EXPECT_EQ(runProgram(parse).status, 0);
                    EXPECT_NE(readWhole("/etc/apparmor.d/abstractions/authentication")
                                  .find("#include <abstractions/tolvenor>"),
                              std::string::npos);
                },
                !includedAlready);
            // Four edits that changed a file and four restores, in each mode alike.
            EXPECT_EQ(vexo::test::recordedRuns("/run/apparmor-init.log").size(), 8u);
        });
    }
}

using vexo::test::kRootPassword;

// The stand-in module for "tvuser", and root's password known.
void installPamDouble()
{
    ASSERT_NO_FATAL_FAILURE(vexo::test::installPamDouble());
    ASSERT_EQ(runProgram({"/usr/sbin/chpasswd"}, std::string("root:") + kRootPassword + "\n").status, 0);
}

int pamtester(const std::string& service, const std::string& user, const std::string& password)
{
    return vexo::test::pamtester(service, user, password, {"authenticate"}).status;
}

struct PamEntry {
    std::string name;
    std::string content;  // a link's target when `link`
    bool link = false;
};

struct PamRow {
    const char* name;
    bool debian;                  // Debian's /etc/pam.d, with the entries below added
    std::vector<PamEntry> files;  // else /etc/pam.d holds only these; none: no /etc/pam.d
    std::string pamConf;          // "/etc/pam.conf" when not empty
    bool exact;                   // the restores give back the files as they were
};

const char kService[] = "auth\trequired\tpam_unix.so\naccount\trequired\tpam_unix.so\n"
                        "password\trequired\tpam_unix.so\nsession\trequired\tpam_unix.so\n";

void layPam(const PamRow& row)
{
    if (!row.debian) {
        ASSERT_EQ(runProgram({"/bin/rm", "-rf", "/etc/pam.d"}).status, 0);
    }
    if (!row.files.empty())
        ::mkdir("/etc/pam.d", 0755);
    for (const PamEntry& entry : row.files) {
        const std::string path = "/etc/pam.d/" + entry.name;
        if (entry.link) {
            ASSERT_EQ(::symlink(entry.content.c_str(), path.c_str()), 0) << path;
        }
        else
            writeWhole(path, entry.content);
    }
    if (!row.pamConf.empty())
        writeWhole("/etc/pam.conf", row.pamConf);
}

TEST(ScriptMode, PamLayoutsEditedAndRestoredAsBuiltIn)
{
    const PamRow rows[] = {
        {"Debian's common layout, an ftp service without common-password", true,
         {{"ftp", "@include common-auth\n@include common-account\n@include common-session\n"},
          {"vsftpd", "@include common-auth\n@include common-account\n@include common-password\n"
                     "@include common-session\n"}},
         "", true},
        {"modules that run first",
         false,
         {{"common-auth", "auth required pam_env.so\nauth sufficient /lib/security/pam_rootok.so\n"
                          "auth required libpam_wheel.so\nauth required pam_unix.so\n"},
          {"common-account", "account required pam_unix.so\n"},
          {"su", "auth sufficient pam_rootok.so\n@include common-auth\n"}},
         "", true},
        {"system-auth layout",
         false,
         {{"system-auth", kService},
          {"password-auth", kService},
          {"su", "auth sufficient pam_rootok.so\nauth include system-auth\n"},
          {"vsftpd", "auth include system-auth-ac\naccount include system-auth-ac\n"},
          {"ftp", "auth required pam_stack.so service=system-auth\n"},
          {"sasauth", "# auth include system-auth\nauth required pam_unix.so\n"}},
         "", false},
        {"system-auth behind absolute links",
         false,
         {{"system-auth-ac", kService},
          {"system-auth", "/etc/pam.d/system-auth-ac", true},
          {"password-auth-local", kService},
          {"password-auth", "/etc/pam.d/password-auth-local", true}},
         "", true},
        {"one file per service",
         false,
         {{"login", kService},
          {"su", kService},
          {"passwd", "password required pam_unix.so\n"},
          {"rsh", "auth required pam_rootok.so\n" + std::string(kService)},
          {"useradd", kService},
          {"other", "auth required pam_deny.so\n"},
          {"sshd", "auth sufficient pam_tolvenor.so\n" + std::string(kService)}},
         "", false},
        {"pam.conf",
         false,
         {},
         "# single file\nother auth required pam_unix.so\nrsh auth required pam_tolvenor.so.1\n"
         "rlogin auth sufficient pam_rhosts_auth.so\nwebsm_rlogin auth required pam_unix.so\n", false},
    };
    for (const PamRow& row : rows) {
        SCOPED_TRACE(row.name);
        vexo::test::scriptModeSandbox().run([&] {
            vexo::test::installAutoEditScripts();
            vexo::test::onlyArea("pam");
            vexo::Props().put("kset.schema", "NULL");
            layPam(row);
            expectModesAgree({}, row.exact);
        });
    }
}

// Debian's PAM over the script's edit: the listed user logs in through the
// module, root still through pam_unix, anybody else is refused; after the
// script's restore the listed user is refused again.
TEST(ScriptMode, DebianPamOverTheScriptsEdit)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages-test)";
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        installPamDouble();
        vexo::test::onlyArea("pam");
        vexo::Props().put("kset.schema", "NULL");
        const auto before = etcState();
        EXPECT_NE(pamtester("login", "tvuser", ""), 0);
        vexo::test::applyIn(true);
        EXPECT_EQ(pamtester("login", "tvuser", ""), 0);
        EXPECT_EQ(pamtester("login", "root", kRootPassword), 0);
        EXPECT_NE(pamtester("login", "root", "wrong"), 0);
        EXPECT_NE(pamtester("login", "tvstranger", "wrong"), 0);
        EXPECT_EQ(vexo::test::restoreIn(true), 0);
        EXPECT_EQ(vexo::test::differences(before, etcState()), "");
        EXPECT_NE(pamtester("login", "tvuser", ""), 0);
        EXPECT_EQ(pamtester("login", "root", kRootPassword), 0);
    });
}

// The restore of either mode takes out the edit's lines and comments only:
// an administrator's comment that names the product stays, and a last line
// without a line feed stays without one.
TEST(ScriptMode, PamRestoreKeepsAdministratorsCommentsAndAnUnterminatedLastLine)
{
    const std::string admin = "# Vorantis Fel Strand users log in here too (ticket 4711)\n";
    const std::string edited = std::string(vexo::PAM_HEADER_LINE) + "\n" +
                               "auth       sufficient     pam_tolvenor.so\n" + admin +
                               "auth required pam_unix.so\naccount required pam_unix.so";
    for (const bool scriptMode : {false, true}) {
        SCOPED_TRACE(scriptMode ? "script mode" : "built-in mode");
        vexo::test::scriptModeSandbox().run([&] {
            vexo::test::installAutoEditScripts();
            vexo::test::onlyArea("pam");
            writeWhole("/etc/pam.d/tvrestore", edited);
            EXPECT_EQ(vexo::test::restoreIn(scriptMode), 0);
            EXPECT_EQ(readWhole("/etc/pam.d/tvrestore"),
                      admin + "auth required pam_unix.so\naccount required pam_unix.so");
        });
    }
}

}  // namespace script_roundtrip

namespace script_goldens {

using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::writeWhole;

std::string goldenPart(const std::string& name, const std::string& part)
{
    return readWhole(std::string(HOSTCONFIG_PAM_GOLDENS) + "/" + name + "/" + part);
}

// The file of a layout in which the scripts give a PAM file `type`, and
// the other files that layout needs.
struct GoldenPlace {
    std::string file;
    std::vector<std::pair<std::string, std::string>> others;
};

GoldenPlace placeForType(int type)
{
    const std::pair<std::string, std::string> commonAuth = {"/etc/pam.d/common-auth", "auth required pam_unix.so\n"};
    switch (type) {
    case 1: return {"/etc/pam.d/common-auth", {}};
    case 2: return {"/etc/pam.d/common-account", {commonAuth}};
    case 3: return {"/etc/pam.d/common-session", {commonAuth}};
    case 4: return {"/etc/pam.d/common-password", {commonAuth}};
    case 7: return {"/etc/pam.d/su", {commonAuth}};
    case 5: return {"/etc/pam.d/rsh", {}};
    case 6: return {"/etc/pam.d/su", {}};
    case 8: return {"/etc/pam.d/passwd", {}};
    default: return {"/etc/pam.d/login", {}};
    }
}

// The PAM scripts over the cases of tests/fixtures/hostconfig/pam/, which
// the built-in editors' unit test runs too: each file placed where the
// host's layout gives it the case's type, the script run as the driver
// runs it, the file, its saved copy and the script's answer as the case
// wants them.
TEST(ScriptMode, PamScriptsGiveTheEditorsGoldenResults)
{
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        for (const std::string& name : vexo::test::entriesOf(HOSTCONFIG_PAM_GOLDENS)) {
            SCOPED_TRACE(name);
            std::istringstream call(goldenPart(name, "call"));
            std::string function;
            int type = 0;
            call >> function >> type;
            // pam.conf has no layout that gives type 7.
            if (function == "ProcessPAMFile" && type != 0)
                continue;
            std::string preceding = "pam_allowroot,pam_rootok,pam_rhosts_auth,pam_wheel,pam_listfile,pam_mount,libmapr_pam";
            const std::string configuration = goldenPart(name, "configuration");
            const std::string key = "pam.config.preceding.authlibs=";
            if (configuration.rfind(key, 0) == 0)
                preceding = configuration.substr(key.size(), configuration.find('\n') - key.size());

            ASSERT_EQ(runProgram({"/bin/rm", "-rf", "/etc/pam.d", "/etc/pam.conf"}).status, 0);
            GoldenPlace place = function == "ProcessPAMFile" ? GoldenPlace{"/etc/pam.conf", {}}
                                                             : placeForType(function == "restorePAMFile" ? 0 : type);
            if (function != "ProcessPAMFile")
                ::mkdir("/etc/pam.d", 0755);
            for (const auto& [path, content] : place.others)
                writeWhole(path, content);
            const std::string input = goldenPart(name, "input");
            writeWhole(place.file, input);
            ASSERT_EQ(::chmod(place.file.c_str(), 0640), 0);

            const vexo::test::ProgramRun run =
                function == "restorePAMFile"
                    ? runProgram({vexo::RESTORE_PAM_SCRIPT, "--kiv_pam_lib", "pam_tolvenor.so", "--pam_d_ignored",
                                  "useradd,shadow"})
                    : runProgram({vexo::AUTOEDIT_PAM_SCRIPT, "--kiv_pam_lib", "pam_tolvenor.so",
                                  "--auth_libs_excluded", preceding, "--pam_d_ignored", "useradd,shadow",
                                  "--pam_d_extra", "ftp,pure-ftpd,vsftpd,wu-ftpd,elevo,sasauth"});
            const int status = std::stoi(goldenPart(name, "status"));
            EXPECT_EQ(readWhole(place.file), goldenPart(name, "expected"));
            struct stat st {};
            ASSERT_EQ(::stat(place.file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            const bool saved = status == vexo::EDIT_CHANGED && function != "restorePAMFile";
            EXPECT_EQ(::access((place.file + ".pre_kiv").c_str(), F_OK) == 0, saved);
            if (saved) {
                EXPECT_EQ(readWhole(place.file + ".pre_kiv"), vexo::test::withFinalLineFeed(input));
            }
            if (status == vexo::EDIT_IGNORED) {
                // Left alone, said in one line, every other file still edited.
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err.rfind("PAM file " + place.file + " left without the lines of pam_tolvenor.so: ", 0), 0u)
                    << run.err;
                EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
                for (const auto& [path, content] : place.others) {
                    EXPECT_NE(readWhole(path).find("pam_tolvenor.so"), std::string::npos) << path;
                }
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
            }
            EXPECT_EQ(vexo::test::temporaryEntriesOf("/etc/pam.d"), std::vector<std::string>{});
        }
    });
}

}  // namespace script_goldens
