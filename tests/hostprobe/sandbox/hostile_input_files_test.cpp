// Hostile DNS server lists and configuration or system files that are no
// files (a FIFO, a link to /dev/zero, a directory) or no end (20 MiB),
// against the real hostprobe and logbeacon in private mounts and a private
// network: each case a row of one table with the status, the lines the user
// sees and the syslog records. The krb5.conf rows put the file named by
// KRB5_CONFIG (or a file it includes) in place; the silent-server rows make
// every address of 198.18.0.0/15 local and drop what arrives for it.
// Every run has a deadline of its own; a reader that blocks on the FIFO
// fails the row instead of hanging the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::Dnsmasq;
using vexo::test::readFile;
using vexo::test::Sandbox;
using vexo::test::writeFile;

const char TOLVENOR_CONF[] = "/etc/tolvenor/tolvenor.conf";
const char RESOLV[] = "/etc/resolv.conf";
const char DOMAIN[] = "example.test";
const char KRB5_CONF[] = "/etc/hostile-krb5.conf";
// The guard of one whole run (external, not a timing assertion): a run that
// blocks on a FIFO never ends without it.
const auto FILES_RUN_DEADLINE = std::chrono::seconds(60);
// A run over the most servers it probes, each silent (about 20 s apiece).
const auto SILENT_RUN_DEADLINE = std::chrono::seconds(300);

struct RunResult {
    int status = -1;  // -1: killed at the deadline
    std::string out;
    std::string err;
};

RunResult runBinary(const std::string& program, const std::vector<std::string>& args, std::chrono::seconds limit,
                    const std::vector<std::pair<std::string, std::string>>& env = {}, uid_t runAs = 0) {
    RunResult run;
    const char* outPath = "/run/hostile-out";
    const char* errPath = "/run/hostile-err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        ::setenv("KRB5_CONFIG", KRB5_CONF, 1);
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (runAs != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(runAs, runAs, runAs) != 0 ||
                           ::setresuid(runAs, runAs, runAs) != 0)) {
            ::_exit(125);
        }
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// What a file of the case is made of.
enum class Kind { Text, Fifo, Huge, DevZero, Directory, Sparse100MiB, Unreadable };

struct PlantedFile {
    const char* path;
    Kind kind;
    std::string text;  // Text: the content; Huge: the line repeated past 20 MiB
};

void plant(const PlantedFile& file) {
    ::unlink(file.path);
    if (file.kind == Kind::Fifo) {
        ASSERT_EQ(::mkfifo(file.path, 0644), 0) << file.path;
        return;
    }
    if (file.kind == Kind::DevZero) {
        ASSERT_EQ(::symlink("/dev/zero", file.path), 0) << file.path;
        return;
    }
    if (file.kind == Kind::Directory) {
        ASSERT_EQ(::mkdir(file.path, 0755), 0) << file.path;
        return;
    }
    if (file.kind == Kind::Sparse100MiB) {
        const int fd = ::open(file.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << file.path;
        ASSERT_EQ(::ftruncate(fd, 100 << 20), 0) << file.path;
        ::close(fd);
        return;
    }
    std::string content = file.text;
    if (file.kind == Kind::Huge) {
        content.clear();
        content.reserve((20u << 20) + file.text.size());
        while (content.size() < (20u << 20)) {
            content += file.text;
        }
    }
    writeFile(file.path, content);
    if (file.kind == Kind::Unreadable) {
        ASSERT_EQ(::chmod(file.path, 0), 0) << file.path;
    }
}

struct Case {
    const char* name;
    const char* program;  // "hostprobe" or "logbeacon"
    std::vector<PlantedFile> files;
    std::vector<std::string> args;
    std::optional<int> status;             // unset: any status of a run that got through (0, 2, 3)
    int probes;                            // "DNSPROBE" tests on standard output; -1: not counted
    std::vector<std::string> outLines;     // each found on standard output
    std::vector<std::string> syslogLines;  // each found in one syslog record
    std::vector<std::string> errLines = {};     // each found on standard error
    std::vector<std::string> notOutLines = {};  // none found on standard output
    bool silentNet = false;                     // 198.18.0.0/15 local and silent
    std::chrono::seconds deadline = FILES_RUN_DEADLINE;
    std::vector<std::pair<std::string, std::string>> env = {};  // set for the run
    uid_t runAs = 0;                                              // the planted files become its own too
    bool controllerInDns = false;  // the domain's SRV records name dc1 on 127.0.0.1, where nothing listens
};

const char* binary(const std::string& program) {
    return program == "hostprobe" ? HOSTPROBE_BINARY : LOGBEACON_BINARY;
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::string::size_type at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

std::string comment(const std::string& text) {
    return "         : " + text + "\n";
}

// A DNS answer slower than the default 0.1 s threshold makes a server
// marginal; a loaded machine must not.
const std::vector<std::string> NET = {"-T", "5", "-t", "net", DOMAIN};
const std::vector<std::string> OS = {"-t", "os"};
const std::vector<std::string> EVENT = {"-t", "tkt_id", "-i", "T-1001"};
const std::string AUDIT = "AUDIT_TRAIL|";
const std::string NO_GOOD_SERVER = comment("No good DNS servers were found.");
const std::vector<std::string> AD = {"-T", "5", "-t", "ad", DOMAIN};
const std::string CONTEXT_FAILED = "Failed to initialize Kerberos context during check. init context: ";
const std::string CANT_OPEN = CONTEXT_FAILED + "Can't open/find Kerberos configuration file";
const std::string LEFT_OUT = "further DNS server";
const uid_t KRB5_USER = 1234;  // an ordinary user, whom mode 000 keeps out

// resolv.conf naming count distinct addresses: silent ones of
// 198.18.0.0/15, or the refusing loopback addresses after 127.0.0.1.
std::string nameservers(int count, bool silent) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += silent ? "nameserver 198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2) + "\n"
                       : "nameserver 127.0.0." + std::to_string(i + 1) + "\n";
    }
    return text;
}

const Case CASES[] = {
    {"ResolvConfDuplicatesAndWordsThatAreNoAddress", "hostprobe",
     {{RESOLV, Kind::Text,
       "nameserver 127.0.0.1 extra words\n"
       "nameserver =\n"
       "nameserver\n"
       "nameserver 127.0.0.1\n"
       "nameserver \"127.0.0.2\n"
       "nameserver 0x7f.0.0.1\n"}},
     NET, 2, 1,
     {"DNSPROBE : Probe DNS server 127.0.0.1", comment("Ignored DNS server entry: ="),
      comment("Ignored DNS server entry: "),
      comment("Ignored DNS server entry: \"127.0.0.2 (unterminated quote)"),
      comment("Only one DNS server was found in /etc/resolv.conf.")},
     {}},
    {"ConfiguredListDuplicatesAndFormats", "hostprobe",
     {{TOLVENOR_CONF, Kind::Text, "dns.servers: 127.0.0.1, %n%s, 127.0.0.1 127.0.0.1\n"}, {RESOLV, Kind::Text, ""}},
     NET, 2, 1,
     {"DNSPROBE : Probe DNS server 127.0.0.1", comment("Ignored DNS server entry: %n%s")}, {}},
    {"ConfiguredListWithAnOpenQuote", "hostprobe",
     {{TOLVENOR_CONF, Kind::Text, "dns.servers: \"127.0.0.1, 127.0.0.2\n"}, {RESOLV, Kind::Text, ""}},
     NET, 3, 0,
     {comment("Ignored DNS server entry: \"127.0.0.1, 127.0.0.2 (unterminated quote)"), NO_GOOD_SERVER}, {}},
    {"HostprobeConfigurationAsFifo", "hostprobe", {{TOLVENOR_CONF, Kind::Fifo, ""}}, OS, std::nullopt, -1, {"OSCHK"},
     {"Unable to load property file: /etc/tolvenor/tolvenor.conf"}},
    {"HostprobeConfigurationOf20MiB", "hostprobe", {{TOLVENOR_CONF, Kind::Huge, "log: INFO\n"}}, OS, std::nullopt, -1,
     {"OSCHK"}, {"Unable to load property file: /etc/tolvenor/tolvenor.conf (too large)"}},
    {"HostprobeResolvConfAsFifo", "hostprobe", {{RESOLV, Kind::Fifo, ""}}, NET, 3, 0, {NO_GOOD_SERVER},
     {"Unable to read /etc/resolv.conf: not a regular file"}},
    {"HostprobeResolvConfOf20MiB", "hostprobe", {{RESOLV, Kind::Huge, "nameserver 127.0.0.1\n"}}, NET, 3, 0,
     {NO_GOOD_SERVER}, {"Unable to read /etc/resolv.conf: too large"}},
    {"LogbeaconConfigurationAsFifo", "logbeacon", {{TOLVENOR_CONF, Kind::Fifo, ""}}, EVENT, 0, -1, {},
     {"Unable to load property file: /etc/tolvenor/tolvenor.conf", AUDIT}},
    {"LogbeaconConfigurationOf20MiB", "logbeacon", {{TOLVENOR_CONF, Kind::Huge, "log: INFO\n"}}, EVENT, 0, -1, {},
     {"Unable to load property file: /etc/tolvenor/tolvenor.conf (too large)", AUDIT}},
    {"LogbeaconResolvConfAsFifo", "logbeacon", {{RESOLV, Kind::Fifo, ""}}, EVENT, 0, -1, {}, {AUDIT}},
    {"LogbeaconResolvConfOf20MiB", "logbeacon", {{RESOLV, Kind::Huge, "nameserver 127.0.0.1\n"}}, EVENT, 0, -1,
     {}, {AUDIT}},
    // The files handed to the Kerberos library: the run ends at its context.
    {"Krb5ConfAsFifo", "hostprobe", {{KRB5_CONF, Kind::Fifo, ""}}, AD, 3, 0, {},
     {"Refused Kerberos configuration file /etc/hostile-krb5.conf: not a regular file"},
     {CANT_OPEN + " (/etc/hostile-krb5.conf: not a regular file)"}},
    {"Krb5ConfOf100MB", "hostprobe", {{KRB5_CONF, Kind::Sparse100MiB, ""}}, AD, 3, 0, {},
     {"Refused Kerberos configuration file /etc/hostile-krb5.conf: too large"},
     {CANT_OPEN + " (/etc/hostile-krb5.conf: too large)"}},
    {"Krb5ConfLinkToDevZero", "hostprobe", {{KRB5_CONF, Kind::DevZero, ""}}, AD, 3, 0, {}, {}, {CANT_OPEN}},
    {"Krb5ConfAsDirectory", "hostprobe", {{KRB5_CONF, Kind::Directory, ""}}, AD, 3, 0, {}, {}, {CANT_OPEN}},
    // Mode 000 stops an ordinary user only; the library's text names no file.
    {"Krb5ConfUnreadableByTheUser", "hostprobe", {{KRB5_CONF, Kind::Unreadable, "[libdefaults]\n"}}, AD, 3, 0, {},
     {}, {CONTEXT_FAILED + "Permission denied\n", "\n/etc/hostile-krb5.conf: Permission denied\n"}, {}, false,
     FILES_RUN_DEADLINE, {}, KRB5_USER},
    {"Krb5ConfIncludesAFifo", "hostprobe",
     {{KRB5_CONF, Kind::Text, "[libdefaults]\n dns_lookup_kdc = false\ninclude /etc/hostile-krb5.d\n"},
      {"/etc/hostile-krb5.d", Kind::Fifo, ""}},
     AD, 3, 0, {}, {}, {CONTEXT_FAILED + "Included profile file could not be read"}},
    // Distinct servers: at most 8 probed, in the list's order.
    {"ThreeServersAllProbed", "hostprobe", {{RESOLV, Kind::Text, nameservers(3, false)}}, NET, std::nullopt, 3,
     {"DNSPROBE : Probe DNS server 127.0.0.3"}, {}, {}, {LEFT_OUT}},
    {"FourServersAllProbed", "hostprobe", {{RESOLV, Kind::Text, nameservers(4, false)}}, NET, std::nullopt, 4,
     {"DNSPROBE : Probe DNS server 127.0.0.4"}, {}, {}, {LEFT_OUT}},
    {"TenThousandSilentServers", "hostprobe", {{RESOLV, Kind::Text, nameservers(10000, true)}}, NET, 3, 8,
     {"DNSPROBE : Probe DNS server 198.18.0.9", comment("Ignored 9992 further DNS servers: at most 8 are used"),
      NO_GOOD_SERVER},
     {}, {}, {"198.18.0.10"}, true, SILENT_RUN_DEADLINE},
};

// The LDAP library's own files: LDAPCONF, LDAPRC and the home directory's
// "ldaprc" and ".ldaprc" as a FIFO, a link to /dev/zero, a directory or a
// file of 100 MB, for root and for an ordinary user. The stock library's
// first initialisation would open each blocking or read it to its end; the
// domain checks get to their LDAP connections and the run ends.
const uid_t LDAP_USER = 1234;
const std::string DCUP = "DCUP     : Check for operational DCs in example.test";
const char LDAP_HOME[] = "/tmp/ldaphome";

std::vector<Case> ldapFileCases() {
    static std::vector<std::string> names;
    struct Place {
        const char* tag;
        const char* path;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Place places[] = {
        {"Ldapconf", "/tmp/named-ldap.conf", {{"LDAPCONF", "/tmp/named-ldap.conf"}}},
        {"Ldaprc", "/tmp/ldaphome/myldaprc", {{"LDAPRC", "myldaprc"}}},
        {"HomeLdaprc", "/tmp/ldaphome/ldaprc", {}},
        {"HomeDotLdaprc", "/tmp/ldaphome/.ldaprc", {}},
    };
    const std::pair<Kind, const char*> kinds[] = {{Kind::Fifo, "AsFifo"},
                                                  {Kind::DevZero, "LinkToDevZero"},
                                                  {Kind::Directory, "AsDirectory"},
                                                  {Kind::Sparse100MiB, "Of100MB"}};
    names.reserve(std::size(places) * std::size(kinds) * 2);
    std::vector<Case> cases;
    for (const Place& place : places) {
        for (const auto& [kind, kindTag] : kinds) {
            for (const uid_t runAs : {uid_t{0}, LDAP_USER}) {
                names.push_back(std::string(place.tag) + kindTag + (runAs == 0 ? "AsRoot" : "AsUser"));
                Case c{names.back().c_str(), "hostprobe", {{place.path, kind, ""}}, AD, std::nullopt, -1, {DCUP}, {}};
                c.env = place.env;
                c.env.emplace_back("HOME", LDAP_HOME);
                c.runAs = runAs;
                c.controllerInDns = true;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class HostileInputFiles : public ::testing::TestWithParam<Case> {};

TEST_P(HostileInputFiles, RunEndsWithItsStatusAndLines) {
    const Case& c = GetParam();
    Sandbox sb;
    sb.privateNetwork()
        .hostname("host1")
        .seed("/etc/hostile-krb5.conf", "")
        .seed(TOLVENOR_CONF, "# defaults\n")
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 host1.example.test host1\n")
        .seed("/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files dns\n");
    sb.run([&] {
        // The one DNS server of the private network answers for the domain
        // and for its own address.
        Dnsmasq dns("127.0.0.1");
        dns.hostRecord("ns1.example.test", {"127.0.0.1"}).hostRecord(DOMAIN, {"10.1.2.3"}).localZone(DOMAIN);
        if (c.controllerInDns) {
            dns.hostRecord("dc1.example.test", {"127.0.0.1"})
                .srvRecord("_ldap._tcp.example.test", "dc1.example.test", 389)
                .srvRecord("_ldap._tcp.dc._msdcs.example.test", "dc1.example.test", 389);
        }
        dns.start();
        writeFile(RESOLV, "nameserver 127.0.0.1\n");
        ASSERT_EQ(::mkdir(LDAP_HOME, 0755), 0);
        ASSERT_EQ(::chown(LDAP_HOME, c.runAs, c.runAs), 0);
        for (const PlantedFile& file : c.files) {
            plant(file);
            ASSERT_EQ(::lchown(file.path, c.runAs, c.runAs), 0);
        }
        if (c.silentNet) {
            ASSERT_EQ(std::system("ip route add local 198.18.0.0/15 dev lo && nft add table inet hostile && "
                                  "nft add chain inet hostile in '{ type filter hook input priority 0; }' && "
                                  "nft add rule inet hostile in ip daddr 198.18.0.0/15 drop"),
                      0);
        }
        Sandbox::syslog().drain();
        const RunResult run = runBinary(binary(c.program), c.args, c.deadline, c.env, c.runAs);
        ASSERT_NE(run.status, -1) << "the run did not end within its deadline\n" << run.out << run.err;
        if (c.status) {
            EXPECT_EQ(run.status, *c.status) << run.out << run.err;
        } else {
            EXPECT_TRUE(run.status == 0 || run.status == 2 || run.status == 3) << run.status << "\n"
                                                                               << run.out << run.err;
        }
        if (c.probes >= 0) {
            EXPECT_EQ(count(run.out, "DNSPROBE : "), c.probes) << run.out;
        }
        for (const std::string& line : c.outLines) {
            EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n" << run.out;
        }
        for (const std::string& line : c.notOutLines) {
            EXPECT_EQ(run.out.find(line), std::string::npos) << "present: " << line << "\n" << run.out;
        }
        for (const std::string& line : c.errLines) {
            EXPECT_NE(run.err.find(line), std::string::npos) << "missing: " << line << "\n" << run.err;
        }
        const std::vector<std::string> records = Sandbox::syslog().drain();
        for (const std::string& line : c.syslogLines) {
            const bool found = std::any_of(records.begin(), records.end(), [&](const std::string& record) {
                return record.find(line) != std::string::npos;
            });
            EXPECT_TRUE(found) << "no syslog record with: " << line;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInputFiles, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(LdapFiles, HostileInputFiles, ::testing::ValuesIn(ldapFileCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
