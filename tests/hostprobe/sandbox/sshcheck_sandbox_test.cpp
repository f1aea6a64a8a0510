// sshcheck.sh with the real sshd of openssh-server over a private /etc/ssh
// (fresh host keys) and /run/sshd, and with stubs of other sshd builds; and
// its version function on the vectors.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "tests/hostprobe/support/payload_run.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::PayloadEnv;
using vexo::test::PayloadRun;
using vexo::test::readFile;
using vexo::test::Sandbox;
using vexo::test::writeFile;

const char HEADER[] = "BSSH SSHD version and configuration\n";
const char CONFIG[] = "/etc/ssh/sshd_config";
// Tests that put a build here ask for an overlay of /usr/share before the run starts.
const char PRODUCT_SBIN[] = "/usr/share/tolvenor/sbin";

bool sshdInstalled() {
    struct stat st {};
    return ::stat("/usr/sbin/sshd", &st) == 0;
}

std::string sshdText() {
    // An sshd that does not know -v prints its version on standard error among the usage lines, so
    // the streams are joined before the search and the first match is taken. The result is empty
    // when no line names OpenSSH.
    std::string text = vexo::test::commandOutput("/usr/sbin/sshd -v 2>&1 | grep -i openssh | head -n 1");
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Everything up to the configuration file search, for an sshd saying `text`.
std::string prefix(const std::string& text) {
    // The text appears twice, in the V line and in the note after N, so it must come without its
    // newline. Runs that end earlier, such as the product build's, cannot use this and spell out
    // their lines.
    return std::string(HEADER) + "Vinspecting OS type\nVinspecting ssh configuration\n+\nVsshd -v says " + text +
           "\nN\nCYou are running " + text + ".\n";
}

// Has no closing E line, unlike the Samba and nscd warnings, so the caller adds it. The text is
// the same whichever of the two options was at fault.
const char PAM_CONFIG_WARNING[] =
    "W\nC\nCThis version of OpenSSH does not seem to be configured for PAM,\n"
    "CChallengeResponse and Kerberos/GSSAPI support.\nCTo get Active Directory users to successfully login,\n"
    "Cyou need to configure your OpenSSH with the following options:\n"
    "C(display the ones we identified were not set)\nCChallengeResponseAuthentication yes\nCUsePAM Yes\nC\n"
    "CVorantis provides a version of OpenSSH that's configured properly\n"
    "Cto allow AD users to login and provides Kerberos GSSAPI support.\n";

// Fresh host keys, the privilege-separation directory and `config` as the
// daemon's configuration.
void prepareSshd(const std::string& config) {
    // Call this inside a sandbox body only, since it deletes the host keys. ssh-keygen -A creates
    // just the keys that are missing, so the old ones have to go first for all to be fresh. The
    // status checked is that of ssh-keygen, the last command.
    ASSERT_EQ(vexo::test::shell("rm -f /etc/ssh/ssh_host_*; ssh-keygen -A >/dev/null 2>&1"), 0);
    ::mkdir("/run/sshd", 0755);
    writeFile(CONFIG, config);
}

// Warnings and fatal findings also come with status 0 and an empty standard error, so every test
// here ends in this comparison.
void expectCleanSshRun(const PayloadRun& run, const std::string& out) {
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// An sshd build of the product's directory, found before the system's.
void productSshd(const std::string& script) {
    ::mkdir("/usr/share/tolvenor", 0755);
    ::mkdir(PRODUCT_SBIN, 0755);
    // The script is given without a mode, so the chmod is what lets the search for sshd find a
    // program it can run.
    std::string path = std::string(PRODUCT_SBIN) + "/sshd";
    writeFile(path, script);
    ::chmod(path.c_str(), 0755);
}

struct SshRow {
    const char* name;
    const char* config;  // nullptr: no configuration file
    // nullptr stands for the configuration warning followed by E, which several rows share.
    const char* tail;    // after the prefix
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const SshRow& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

// Names and values match in any letter case, and the last line for an option counts: in
// LaterLineWins "UsePAM no" is followed by a line of blanks and then "usepam   Yes", which passes.
// A ChallengeResponseAuthentication of no brings the warning even with PAM on, and so does a file
// that never mentions PAM.
const SshRow SSH_ROWS[] = {
    {"UsePamYes", "UsePAM yes\n", "E\n"},
    {"UsePamNo", "UsePAM no\n", nullptr},
    {"LaterLineWins", "UsePAM no\n  \nusepam   Yes\n", "E\n"},
    {"ChallengeNoSpoilsIt", "UsePAM yes\nChallengeResponseAuthentication no\n", nullptr},
    {"NoPamLineAtAll", "Port 22\n", nullptr},
    {"NoConfiguration", nullptr, "W\nCCannot locate the sshd_config file.\nE\n"},
};

class SshCheck : public ::testing::TestWithParam<SshRow> {};

TEST_P(SshCheck, RealSshd) {
    if (!sshdInstalled()) {
        GTEST_SKIP() << "openssh-server is not installed";
    }
    const SshRow& row = GetParam();
    Sandbox sandbox;
    sandbox.run([&] {
        // A row without a configuration still needs the host keys and /run/sshd, so an empty file
        // is written first and removed afterwards.
        prepareSshd(row.config != nullptr ? row.config : "");
        if (row.config == nullptr) {
            ::unlink(CONFIG);
        }
        std::string tail = row.tail != nullptr ? row.tail : std::string(PAM_CONFIG_WARNING) + "E\n";
        PayloadRun run = vexo::test::runPayload("sshcheck.sh");
        // The version text is read from the same sshd inside the sandbox, so the test does not
        // depend on the installed release.
        expectCleanSshRun(run, prefix(sshdText()) + tail);
        struct stat st {};
        // A result of 0 would mean that something by that name exists. lstat also notices a link
        // that leads nowhere.
        EXPECT_NE(::lstat((run.dir + "sshd.conf").c_str(), &st), 0) << "trial configuration left behind";
    });
}

INSTANTIATE_TEST_SUITE_P(Scripts, SshCheck, ::testing::ValuesIn(SSH_ROWS),
                         [](const ::testing::TestParamInfo<SshRow>& info) { return info.param.name; });

TEST(SshCheckCases, UnreadableConfigurationForOrdinaryUser) {
    if (!sshdInstalled()) {
        GTEST_SKIP() << "openssh-server is not installed";
    }
    Sandbox sandbox;
    sandbox.run([] {
        prepareSshd("UsePAM yes\n");
        ::chmod(CONFIG, 0600);
        PayloadEnv env;
        // The file is readable for its owner alone, so the same script that root could run to a
        // pass must stop at the configuration with a warning.
        env.asNobody = true;
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh", env),
                    prefix(sshdText()) +
                        "W\nCCannot read /etc/ssh/sshd_config, you should run hostprobe as root.\nE\n");
    });
}

TEST(SshCheckCases, NoHostKeysGivesThePamSupportWarning) {
    if (!sshdInstalled()) {
        GTEST_SKIP() << "openssh-server is not installed";
    }
    Sandbox sandbox;
    sandbox.run([] {
        prepareSshd("UsePAM yes\n");
        // The keys are removed after prepareSshd has made them, so this differs from the passing
        // UsePamYes row in the keys alone. The configuration still turns PAM on; the warning comes
        // from sshd refusing to start a check without host keys.
        ASSERT_EQ(vexo::test::shell("rm -f /etc/ssh/ssh_host_*"), 0);
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh"),
                    prefix(sshdText()) +
                        "W\nC\nCYour OpenSSH was not built with PAM support. In order\n"
                        "Cfor Active Directory users to be able to log in, you\n"
                        "Cshould use an OpenSSH that supports PAM.\nE\n");
    });
}

TEST(SshCheckCases, PlantedLinkInTemporaryRootIsLeftAlone) {
    if (!sshdInstalled()) {
        GTEST_SKIP() << "openssh-server is not installed";
    }
    Sandbox sandbox;
    sandbox.run([] {
        prepareSshd("UsePAM yes\n");
        ::mkdir("/tmp/hp_ssh_root", 0755);
        writeFile("/tmp/hp_ssh_target", "keep\n");
        // The link has the name of the script's trial configuration. Writing through it would
        // overwrite the target, and a cleanup by name would remove the link.
        ASSERT_EQ(::symlink("/tmp/hp_ssh_target", "/tmp/hp_ssh_root/sshd.conf"), 0);
        PayloadEnv env;
        env.tmpDir = "/tmp/hp_ssh_root";
        // The check must still reach its normal result, so the taken name may not keep the script
        // from trying its configuration.
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh", env), prefix(sshdText()) + "E\n");
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and report a regular file.
        ASSERT_EQ(::lstat("/tmp/hp_ssh_root/sshd.conf", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(readFile("/tmp/hp_ssh_target"), "keep\n");
    });
}

TEST(SshCheckCases, ProductBuildPassesAfterItsVerboseLines) {
    Sandbox sandbox;
    sandbox.overlay("/usr/share");
    sandbox.run([] {
        // The stub ignores its arguments, prints the version on the second line and fails. The
        // script must therefore skip the complaint and take the version in spite of status 1. No
        // configuration is prepared, as the expected output ends before that search.
        productSshd("#!/bin/sh\necho 'sshd: illegal option -- v' >&2\n"
                    "echo 'OpenSSH_8.0p1 Vorantis-8.0.0, OpenSSL 1.1' >&2\nexit 1\n");
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh"),
                    std::string(HEADER) + "Vinspecting OS type\nVinspecting ssh configuration\n+\n"
                                          "Vsshd -v says OpenSSH_8.0p1 Vorantis-8.0.0, OpenSSL 1.1\nE\n");
    });
}

// "Port 22" alone brings the warning with the real sshd in NoPamLineAtAll, but passes here. The
// stub takes its third argument as the trial file and needs both options as whole lines, so a
// trial with UsePAM instead would be refused and the output would differ.
TEST(SshCheckCases, OldOpenSshGetsTheOldPamOption) {
    Sandbox sandbox;
    sandbox.overlay("/usr/share");
    sandbox.seed(CONFIG, "Port 22\n");
    sandbox.run([] {
        // The stub accepts only the trial configuration of a pre-3.7 daemon.
        productSshd("#!/bin/sh\nif [ \"$1\" = -t ]; then\n"
                    "  grep -qx 'PAMAuthenticationViaKbdInt yes' \"$3\" && "
                    "grep -qx 'ChallengeResponseAuthentication yes' \"$3\"; exit $?\nfi\n"
                    "echo 'OpenSSH_3.6.1p2, SSH protocols 1.5/2.0' >&2\nexit 1\n");
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh"),
                    prefix("OpenSSH_3.6.1p2, SSH protocols 1.5/2.0") + "E\n");
    });
}

TEST(SshCheckCases, SshdNotFound) {
    Sandbox sandbox;
    sandbox.run([] {
        // Covers the installed sshd, while the shorter PATH below leaves out the sbin directories,
        // so neither a fixed location nor the search can turn it up.
        ASSERT_EQ(::mount("tmpfs", "/usr/sbin", "tmpfs", 0, "size=1m"), 0);
        PayloadEnv env;
        env.path = "/usr/bin:/bin";
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh", env),
                    std::string(HEADER) + "W\nCOpenSSH was detected to be installed, but sshd was not\n"
                                          "Cfound in $PATH. You should set $PATH to include the\n"
                                          "Clocation where sshd is installed.\nE\n");
    });
}

TEST(SshCheckCases, AppleMachine) {
    Sandbox sandbox;
    sandbox.overlay("/usr/share");
    sandbox.run([] {
        productSshd("#!/bin/sh\necho 'OpenSSH_9.0p1' >&2\n");
        PayloadEnv env;
        // The value comes back word for word in the note. The stub's version does not appear, so
        // the script ends before it inspects sshd.
        env.extraEnv.push_back("MACHTYPE=x86_64-apple-darwin21");
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh", env),
                    std::string(HEADER) + "Vinspecting OS type\nN\nCCurrently running on x86_64-apple-darwin21\nE\n");
    });
}

TEST(SshCheckCases, TemporaryRootNotSet) {
    Sandbox sandbox;
    sandbox.run([] {
        PayloadEnv env;
        env.unsetTmpDir = true;
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh", env),
                    std::string(HEADER) + "F\nCInternal Error. HOSTPROBE_TMP_DIR is not set\nE\n");
        // The same environment is used again, now with the variable present but empty. Both cases
        // must end in the same fatal line, before the script says anything about the system.
        env.unsetTmpDir = false;
        env.tmpDir = "";
        expectCleanSshRun(vexo::test::runPayload("sshcheck.sh", env),
                    std::string(HEADER) + "F\nCInternal Error. HOSTPROBE_TMP_DIR is not set\nE\n");
    });
}

}  // namespace
