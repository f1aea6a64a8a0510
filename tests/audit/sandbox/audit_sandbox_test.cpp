#include "audit/audit_trail.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

using vexo::test::Sandbox;

namespace {

const std::string kLibDir = "/usr/share/tolvenor/lib";
const std::string kCalls = kLibDir + "/zuriveriz.calls";
const std::string kConf = "/etc/tolvenor/tolvenor.conf";

// The host set-up every case shares: name lookups stay in /etc/hosts.
Sandbox hostSandbox(const std::string& conf, const std::string& control = "")
{
    Sandbox sb;
    sb.hostname("host1")
        .overlay("/usr")
        .seed(kConf, conf)
        .seed("/etc/nsswitch.conf", "hosts: files\npasswd: files\ngroup: files\n")
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 host1.example.test host1\n")
        .seed(kLibDir + "/zuriveriz.standin", control);
    return sb;
}

void placeStandin()
{
    std::filesystem::copy_file(vexo::test::standinBuildDir() + "/zuriveriz.so", kLibDir + "/zuriveriz.so",
                               std::filesystem::copy_options::overwrite_existing);
}

std::vector<std::string> calls() { return vexo::test::splitLines(vexo::test::slurpFile(kCalls)); }

std::vector<std::string> auditDatagrams()
{
    std::vector<std::string> out;
    for (const std::string& d : Sandbox::syslog().drain()) {
        if (d.find("AUDIT_TRAIL|") != std::string::npos)
            out.push_back(d);
    }
    return out;
}

int trustedPath(const char* user)
{
    return SetAuditTrailEvent("Vorantis Suite", "Trusted Path", 2700, nullptr, nullptr, user, nullptr, nullptr, 0,
                              AUDIT_PARAM_UTF8STRING, "dc1.corp.example", AUDIT_PARAM_END);
}

}  // namespace

TEST(AuditSandbox, DatagramThroughTheFixedPath)
{
    hostSandbox("# defaults\n", "installation_name=Lab Audit=1\n").run([] {
        placeStandin();
        struct timeval before {}, after {};
        gettimeofday(&before, nullptr);
        ASSERT_EQ(SetAuditTrailEvent("Vorantis Suite", "elevo", 2, nullptr, nullptr, "alice", nullptr, nullptr, 0,
                                     AUDIT_PARAM_UTF8STRING, "T-1001", AUDIT_PARAM_END),
                  0);
        gettimeofday(&after, nullptr);
        auto datagram = Sandbox::syslog().next(std::chrono::milliseconds(2000));
        ASSERT_TRUE(datagram.has_value());
        const std::string pid = std::to_string(getpid());
        const std::string& d = *datagram;
        // "<38>Mmm dd hh:mm:ss " then the program, its pid and the record.
        ASSERT_GT(d.size(), 20u) << d;
        EXPECT_EQ(d.substr(0, 4), "<38>") << d;
        const std::string stamp = d.substr(4, 16);
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(stamp[0])) && stamp[3] == ' ' && stamp[6] == ' ' &&
                    stamp[9] == ':' && stamp[12] == ':' && stamp[15] == ' ')
            << d;
        const std::string head = std::string(program_invocation_short_name) + "[" + pid +
                                 "]: INFO  AUDIT_TRAIL|Vorantis Suite|elevo|1.0|2|Trouble ticket entered|5|user=alice "
                                 "pid=" + pid + " utc=";
        const std::string tail = " vorantisEventID=30002 ZQSessID=N/A ZQInst=Lab Audit\\=1 status=SUCCESS ticket=T-1001";
        const std::string rest = d.substr(20);
        ASSERT_EQ(rest.compare(0, head.size(), head), 0) << d;
        ASSERT_TRUE(vexo::test::endsWith(rest, tail)) << d;
        const std::string digits = rest.substr(head.size(), rest.size() - head.size() - tail.size());
        ASSERT_FALSE(digits.empty());
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << d;
        const unsigned long long ms = std::stoull(digits);
        const unsigned long long low = before.tv_sec * 1000ULL + before.tv_usec / 1000;
        const unsigned long long high = after.tv_sec * 1000ULL + after.tv_usec / 1000;
        EXPECT_LE(low, ms);
        EXPECT_LE(ms, high);

        std::vector<std::string> sends;
        for (const std::string& line : calls()) {
            if (line.rfind("Send ", 0) == 0)
                sends.push_back(line);
        }
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_NE(sends[0].find("machine=\"host1.example.test\""), std::string::npos) << sends[0];
        EXPECT_NE(sends[0].find("params=[8:\"T-1001\"]"), std::string::npos) << sends[0];
        unsigned long long seconds = 0, microseconds = 0;
        ASSERT_EQ(std::sscanf(vexo::test::after(sends[0], " time=").c_str(), "%llu.%llu", &seconds, &microseconds), 2)
            << sends[0];
        EXPECT_EQ(seconds * 1000 + microseconds / 1000, ms);
        EXPECT_TRUE(Sandbox::syslog().drain().empty());
    });
}

TEST(AuditSandbox, NormalExitDisconnects)
{
    hostSandbox("# defaults\n").run([] {
        placeStandin();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int rc = SetAuditTrailEvent("Vorantis Suite", "elevo", 2, nullptr, nullptr, "alice", nullptr, nullptr, 0,
                                        AUDIT_PARAM_UTF8STRING, "T-1", AUDIT_PARAM_END);
            exit(rc == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        auto lines = calls();
        ASSERT_GE(lines.size(), 2u);
        std::size_t sends = 0;
        for (const std::string& line : lines)
            sends += line.rfind("Send 0", 0) == 0 ? 1 : 0;
        EXPECT_EQ(sends, 1u);
        EXPECT_EQ(lines.back(), "Disconnect 0");
    });
}

TEST(AuditSandbox, TrustedPathOnAnUnjoinedMachine)
{
    hostSandbox("# defaults\n").run([] {
        placeStandin();
        EXPECT_EQ(trustedPath("alice"), 0);
        EXPECT_EQ(auditDatagrams().size(), 1u);
        for (const std::string& line : calls())
            EXPECT_NE(line.rfind("Send", 0), 0u) << line;
    });
}

TEST(AuditSandbox, TrustedPathWithMachineCredentials)
{
    for (const char* key : {"", "audittrail.Vorantis_Suite.Trusted_Path.machinecred.skipzq: nO\n",
                            "audittrail.Vorantis_Suite.Trusted_Path.machinecred.skipzq: yes\n"}) {
        const bool skips = std::string(key).find("nO") == std::string::npos;
        hostSandbox(std::string("# defaults\n") + key)
            .seed("/var/tolvenor/kset.domain", "corp.example")
            .seed("/var/tolvenor/kset.host", "SRV7.corp.example")
            .run([&] {
                placeStandin();
                EXPECT_EQ(trustedPath("srv7$@CORP.EXAMPLE"), 0);
                EXPECT_EQ(trustedPath("alice"), 0);
                EXPECT_EQ(auditDatagrams().size(), 2u);
                std::vector<std::string> sends;
                for (const std::string& line : calls()) {
                    if (line.rfind("Send 0", 0) == 0)
                        sends.push_back(line);
                }
                ASSERT_EQ(sends.size(), skips ? 1u : 2u) << key;
                EXPECT_NE(sends.back().find("user=\"alice\""), std::string::npos);
                if (!skips) {
                    EXPECT_NE(sends.front().find("user=\"srv7$@CORP.EXAMPLE\""), std::string::npos);
                }
            });
    }
}

TEST(AuditSandbox, NewlineInATicketAddsOneLineToTheLogFile)
{
    hostSandbox("logger.destination: file\nlogger.file.flush.frequency: 1\n").run([] {
        const std::string log = "/var/log/tolvenor.log";
        const auto before = vexo::test::splitLines(vexo::test::slurpFile(log)).size();
        EXPECT_EQ(SetAuditTrailEvent("Vorantis Suite", "elevo", 2, nullptr, nullptr, "alice", nullptr, nullptr, 0,
                                     AUDIT_PARAM_UTF8STRING, "T-1\nAUDIT_TRAIL|forged", AUDIT_PARAM_END),
                  0);
        const auto lines = vexo::test::splitLines(vexo::test::slurpFile(log));
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_TRUE(vexo::test::endsWith(lines.back(), "ticket=T-1\\nAUDIT_TRAIL\\|forged")) << lines.back();
    });
}

TEST(AuditSandbox, UsrOverlayLeavesTheHostAlone)
{
    const std::string probe = kLibDir + "/overlay-probe";
    ASSERT_FALSE(std::filesystem::exists(probe));
    hostSandbox("# defaults\n").run([&] {
        placeStandin();
        EXPECT_TRUE(std::filesystem::exists(kLibDir + "/zuriveriz.so"));
        FILE* f = fopen(probe.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    });
    if (Sandbox::isRoot()) {
        EXPECT_FALSE(std::filesystem::exists(probe));
        EXPECT_FALSE(std::filesystem::exists(kLibDir + "/zuriveriz.so"));
    }
}
