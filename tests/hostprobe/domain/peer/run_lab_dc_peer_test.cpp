// Whole runs of the built program against the lab's domain controller, as
// an administrator would start them: the console compared with golden text,
// the log read with the digits of times and dates masked, the wire checked
// with a capture, the XML report checked with xmllint, independent clients
// asked the same questions, and ports blocked with nft rules in the client
// namespace (each table removed when its case ends).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/hostprobe/domain/domain_fixture.h"
#include "tests/hostprobe/domain/peer/domain_peer_lab.h"
#include "tests/hostprobe/support/lab_peer.h"
#include "tests/net/fake_controller.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"

namespace vexo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Log lines with the digits of times and dates replaced by "#": response
// times, the controller's clock and the performance table's milliseconds.
std::vector<std::string> maskedLog(const std::string& text) {
    // The three patterns are static, so they are compiled once for all calls. This one masks only
    // the number, which turns "response time = 0.0012" into "response time = #" and leaves the
    // rest of the line to be compared exactly.
    static const std::regex seconds("response time = [0-9.]+");
    // The ".*" takes everything to the end of the line, so whatever follows the clock text is
    // masked with it. A test can compare the line up to "#" and nothing after it.
    static const std::regex clock("says the time is .*");
    // The mask keeps what follows the milliseconds, so "udp response 3ms site=X" becomes "udp
    // response #ms site=X". IndependentClientsAgree relies on that when it compares the site in
    // this line with adcli's answer.
    static const std::regex millis("udp response [0-9]+ms");
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Lines come out without their newline, and a last line lacking one is still kept. An empty
    // log gives an empty vector, so lookups in it end at end() and must be checked before they are
    // dereferenced.
    for (std::string line; std::getline(in, line);) {
        line = std::regex_replace(line, seconds, "response time = #");
        line = std::regex_replace(line, clock, "says the time is #");
        line = std::regex_replace(line, millis, "udp response #ms");
        lines.push_back(line);
    }
    return lines;
}

// A result's console header: identifier in 8 columns, description in 60.
std::string header(std::string id, std::string description, const std::string& status) {
    // The width is at least the text's own length, so a long identifier or description is kept
    // whole instead of being cut. "TIME" gets four spaces and then " : ", which gives "TIME     :
    // ", the form the plain string searches in these tests also use.
    id.resize(std::max<std::size_t>(id.size(), 8), ' ');
    description.resize(std::max<std::size_t>(description.size(), 60), ' ');
    return id + " : " + description + ": " + status + "\n";
}

// The console lines from the first domain test to the last one's header.
std::string domainLines(const std::string& console) {
    // A missing marker ends in an empty string: find() from npos gives npos again, so a console
    // without DOMNAME, or without ADSYNC after it, leaves `to` at npos. Callers that compare two
    // such results must first make sure that the expected one is not empty.
    std::size_t from = console.find("DOMNAME  : ");
    std::size_t to = console.find('\n', console.find("ADSYNC   : ", from));
    if (from == std::string::npos || to == std::string::npos) {
        return "";
    }
    return console.substr(from, to + 1 - from);
}

// An nft table of the client namespace with an output and an input chain;
// the table goes away with the object.
class ClientRules {
public:
    // The process id in the name keeps test processes that run at the same time from editing or
    // deleting each other's table. Within one process two objects alive together would share the
    // name, so a case holds one at a time.
    ClientRules() : m_table("vexo_hostprobe_" + std::to_string(::getpid())) {
        // nft applies a script as one transaction, so a failure here leaves no half-made table
        // behind. That matters because the destructor does not run when the constructor throws.
        // The chains name no policy, which means accept: until a rule is added, traffic passes as
        // before.
        apply("add table inet " + m_table + "\n" +
              "add chain inet " + m_table + " out { type filter hook output priority 0; }\n" +
              "add chain inet " + m_table + " in { type filter hook input priority 0; }\n");
    }
    // Deleting the table takes its chains and rules with it, so rules need no removal of their
    // own. The tool's result is dropped, as a destructor has nobody to report it to.
    ~ClientRules() { runTool({"nft", "delete", "table", "inet", m_table}); }
    ClientRules(const ClientRules&) = delete;
    ClientRules& operator=(const ClientRules&) = delete;

    ClientRules& out(const std::string& rule) { return add("out", rule); }
    // A rule of a nat chain on the way out (dnat), made on first use.
    ClientRules& natOut(const std::string& rule) {
        // The flag makes the chain on the first nat rule and reuses it for later ones. Priority
        // -100 is where destination translation sits on the output hook, ahead of the filter chain
        // at 0, so a filter rule in the same table sees the address after translation.
        if (!m_nat) {
            apply("add chain inet " + m_table + " natout { type nat hook output priority -100; }\n");
            m_nat = true;
        }
        return add("natout", rule);
    }
    ClientRules& in(const std::string& rule) { return add("in", rule); }

private:
    // Returning the object lets a case chain its rules, as in rules.out(...).out(...). The rules
    // are appended, so they are tried in the order in which they were written.
    ClientRules& add(const std::string& chain, const std::string& rule) {
        apply("add rule inet " + m_table + " " + chain + " " + rule + "\n");
        return *this;
    }
    // The script reaches nft on standard input, so rule text needs no shell quoting. A refused
    // rule throws: without that, a case would go on with the port still open and fail later for a
    // reason that is hard to see.
    static void apply(const std::string& script) {
        ToolResult result = runTool({"nft", "-f", "-"}, script);
        if (result.exitCode != 0) {
            throw std::runtime_error("nft: " + result.output);
        }
    }
    std::string m_table;
    bool m_nat = false;
};

// The lab's domain test set run once for every case that reads an ordinary
// run: `-V -t ad` with the Kerberos and kpasswd datagrams captured, then two
// independent clients asked the same questions from the same namespace.
// Nothing of the lab changes between those cases, and a whole run takes
// seconds.
struct LabRunTexts {
    ChildResult probe;
    ToolResult adcli;
    ToolResult net;
    // ip.src, udp.srcport, ip.dst, udp.dstport, udp.length, kerberos.msg_type
    std::vector<std::vector<std::string>> datagrams;
};

// Fixture with the ways to run things in the client namespace. inside() carries texts back from
// the sandbox process, run() and runSideBySide() wrap the program in it, runWithDns2() adds a DNS
// server around run(), and labRun() keeps one ordinary run for the cases that just read it.
class LabDcRun : public LabPeer<DomainCheckTest> {
protected:
    // Runs `body` in the client namespace (resolv.conf naming the controller
    // only) and returns the texts it gave. The sandbox is a child process:
    // the texts come back through a file the parent opened.
    std::vector<std::string> inside(const std::function<std::vector<std::string>()>& body,
                                    const std::string& resolvConf = "") {
        ScratchDir dir("hostprobe-run");
        const std::string path = dir.path() + "/texts";
        {
            // The temporary stream creates the file and closes it at the end of the statement, so
            // the open() below, which has no O_CREAT, finds it.
            std::ofstream(path).flush();
        }
        // The descriptor is opened before the sandbox starts and is inherited by it, so writing
        // works whatever the sandbox mounts over the path. O_CLOEXEC keeps it from passing on to
        // the programs that are executed inside.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        runWith(resolvConf.empty() ? dcOnly() : resolvConf, HOSTS, "", [&] {
            std::string blob;
            for (const std::string& text : body()) {
                // Each text is framed by its length, so it may hold newlines or be empty. The
                // texts "0" and "ab" become "1\n0" and "2\nab", written one after the other.
                blob += std::to_string(text.size()) + "\n" + text;
            }
            // write() may take fewer bytes than it was given, so the loop goes on from what is
            // done. A failed write ends the lambda through the ASSERT, which also marks the test
            // as failed.
            for (std::size_t done = 0; done < blob.size();) {
                ssize_t n = ::write(fd, blob.data() + done, blob.size() - done);
                ASSERT_GT(n, 0);
                done += static_cast<std::size_t>(n);
            }
        });
        ::close(fd);
        // If the sandbox wrote nothing, the blob is empty and so is the result. Callers compare
        // the number of texts with what their body returns, and that is how they notice a body
        // that did not finish.
        std::string blob = fileText(path);
        std::vector<std::string> texts;
        for (std::size_t at = 0; at < blob.size();) {
            std::size_t end = blob.find('\n', at);
            // For "1\n02\nab" the first length ends at index 1 and is 1, so the text is "0" and
            // the next frame starts at 1 + 1 + 1 = 3. There the length 2 gives "ab", and the loop
            // stops at the end of the blob.
            std::size_t size = std::stoul(blob.substr(at, end - at));
            texts.push_back(blob.substr(end + 1, size));
            at = end + 1 + size;
        }
        return texts;
    }

    // The program with these arguments in the client namespace.
    ChildResult run(const std::vector<std::string>& words, const std::string& resolvConf = "") {
        // The result crosses the process border as three texts in a fixed order: the status as
        // decimal digits, the console and the log. The same order is used to put the ChildResult
        // together below.
        std::vector<std::string> texts = inside(
            [&] {
                ChildResult result = runHostprobe(words);
                return std::vector<std::string>{std::to_string(result.status), result.out, result.err};
            },
            resolvConf);
        if (texts.size() != 3) {
            throw std::runtime_error("the run in the client namespace gave nothing back");
        }
        return ChildResult{std::stoi(texts[0]), texts[1], texts[2]};
    }

    // Two runs of the program side by side in one client namespace: a case
    // whose runs each wait out the same time-outs takes the time of one.
    // The first run's texts come back from its process through a pipe.
    std::pair<ChildResult, ChildResult> runSideBySide(const std::vector<std::string>& first,
                                                      const std::vector<std::string>& second) {
        std::vector<std::string> texts = inside([&] {
            int fds[2];
            // Close-on-exec matters for both ends. A program started by either run would otherwise
            // hold a copy of the write end, and the read loop below would not see the end of the
            // data until that program had gone too.
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                return std::vector<std::string>{};
            }
            // The child process does the first run while this one does the second, so both wait
            // out their time-outs at the same time. If fork() fails, the second run is skipped and
            // the empty list returned below makes the caller throw.
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                ChildResult result = runHostprobe(first);
                // The console is preceded by its size and the log is simply the rest. A run with
                // status 2, console "abc" and log "de" travels as "2\n3\nabcde".
                const std::string blob = std::to_string(result.status) + "\n" + std::to_string(result.out.size()) +
                                         "\n" + result.out + result.err;
                // A blob larger than the pipe's buffer blocks here until the parent has finished
                // its own run and begins to read. This delays nothing of the test, since the first
                // program has already ended by then.
                for (std::size_t done = 0; done < blob.size();) {
                    ssize_t n = ::write(fds[1], blob.data() + done, blob.size() - done);
                    // The failure leaves through _exit, not exit or a return: this is a copy of
                    // the test process, and its exit handlers and the remaining tests must not run
                    // twice. The status 1 tells the parent that the blob is incomplete.
                    if (n <= 0) {
                        ::_exit(1);
                    }
                    done += static_cast<std::size_t>(n);
                }
                ::_exit(0);
            }
            ::close(fds[1]);
            ChildResult other;
            if (pid > 0) {
                other = runHostprobe(second);
            }
            std::string blob;
            char buffer[65536];
            // The pipe must be emptied before waitpid. The other way round, a child blocked on a
            // full pipe would not exit and both processes would wait for each other. After a
            // failed fork the only write end is already closed, so the loop ends at once.
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
                blob.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fds[0]);
            int status = -1;
            // Anything but a normal exit with 0 means that the blob may be cut short, so it is not
            // parsed. The empty list then fails the count check after inside().
            if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                return std::vector<std::string>{};
            }
            // With "2\n3\nabcde" the status ends at index 1 and the size at index 3. The size is
            // 3, so the console is the three characters from index 4 and the log is what follows
            // from index 7.
            std::size_t statusEnd = blob.find('\n');
            std::size_t sizeEnd = blob.find('\n', statusEnd + 1);
            std::size_t outSize = std::stoul(blob.substr(statusEnd + 1, sizeEnd - statusEnd - 1));
            return std::vector<std::string>{blob.substr(0, statusEnd), blob.substr(sizeEnd + 1, outSize),
                                            blob.substr(sizeEnd + 1 + outSize), std::to_string(other.status),
                                            other.out, other.err};
        });
        // Six texts are two triples of status, console and log. The first triple is the run that
        // came through the pipe, so the pair keeps the order of the arguments.
        if (texts.size() != 6) {
            throw std::runtime_error("the runs side by side in the client namespace gave nothing back");
        }
        return {ChildResult{std::stoi(texts[0]), texts[1], texts[2]}, ChildResult{std::stoi(texts[3]), texts[4], texts[5]}};
    }

    // The program run while the lab's second DNS server serves `records`.
    ChildResult runWithDns2(const std::string& records, const std::string& resolvConf,
                            const std::vector<std::string>& words) {
        // The order of the declarations matters here: the service is destroyed before the
        // directory, so its records file exists for as long as it serves. The temporary stream
        // below is closed at its semicolon, which puts the whole file on disk before the service
        // starts.
        ScratchDir dir("dns2-records");
        const std::string path = dir.path() + "/dns2-records.conf";
        std::ofstream(path) << records;
        Lab::Service dns2(lab(), "dns2", {"--records", path});
        return run(words, resolvConf);
    }

    const LabRunTexts& labRun() {
        // The texts live in a function-local static because googletest makes a new fixture object
        // for each case. The pointer is set as the last step, so when a run throws it stays empty
        // and the next case starts again instead of reading half a result.
        static std::unique_ptr<LabRunTexts> shared;
        if (shared) {
            return *shared;
        }
        auto texts = std::make_unique<LabRunTexts>();
        {
            // The capture starts before the program and its fields are read inside this block. The
            // adcli and net runs come after it, so their own Kerberos datagrams cannot be taken
            // for the program's.
            TsharkCapture capture("udp and host " + lab().dcIp() + " and (port 88 or port 464)", "lab0");
            texts->probe = run({"-V", "-t", "ad", "vexolab.test"});
            texts->datagrams =
                capture.fields({"ip.src", "udp.srcport", "ip.dst", "udp.dstport", "udp.length", "kerberos.msg_type"});
        }
        std::vector<std::string> clients = inside([&] {
            ToolResult adcli = runTool({"adcli", "info", "vexolab.test"});
            ToolResult net = runTool({"net", "ads", "info", "-s", lab().dir() + "/client/smb.conf"});
            return std::vector<std::string>{std::to_string(adcli.exitCode), adcli.output,
                                            std::to_string(net.exitCode), net.output};
        });
        // Two clients with an exit code and an output each make four texts. An exit code other
        // than 0 is carried along and not judged here; the case that compares the clients does
        // that.
        if (clients.size() != 4) {
            throw std::runtime_error("the clients in the client namespace gave nothing back");
        }
        texts->adcli = ToolResult{std::stoi(clients[0]), clients[1]};
        texts->net = ToolResult{std::stoi(clients[2]), clients[3]};
        shared = std::move(texts);
        return *shared;
    }

    // resolv.conf naming the controller, then the second DNS server.
    std::string dcThenDns2() const {
        // The resolver asks its servers in the order listed, so ordinary lookups go to the
        // controller first and the second server is there for the comparison of the DNS servers.
        return "search vexolab.test\nnameserver " + lab().dcIp() + "\nnameserver " + lab().dns2Ip() + "\n";
    }
};

TEST_F(LabDcRun, DomainTestSetPassesAgainstTheLabController) {
    const ChildResult& adRun = labRun().probe;
    // An ordinary lab run ends with 2 although the domain tests pass. The XML case shows where
    // that comes from: DNSCHECK has result 2 and WHATSSH 1, both ahead of the domain tests. Cases
    // with a failed domain test expect 3.
    EXPECT_EQ(adRun.status, 2) << adRun.err;
    EXPECT_EQ(adRun.out, golden("domain/lab_dc.txt", lab()));

    const std::string ip = lab().dcIp();
    std::vector<std::string> log = maskedLog(adRun.err);
    // The nine lines must stand together and in this order, so the list also fixes the sequence in
    // which the ports are probed. The line with the controller's clock belongs directly after the
    // NTP answer.
    const std::vector<std::string> probes{
        "        LDAP UDP port test OK for IP " + ip + ", response time = #",
        "        NTP port test OK for IP " + ip + ", response time = #",
        "server dc1.vexolab.test ( " + ip + " ) says the time is #",
        "        SMB port test OK for IP " + ip + ", response time = #",
        "        Kerberos TCP port test OK for IP " + ip + ", response time = #",
        "        Kerberos UDP port test OK for IP " + ip + ", response time = #",
        "        kpassword TCP port test OK for IP " + ip + ", response time = #",
        "        Kpass UDP port test OK for IP " + ip + ", response time = #",
        "        LDAP TCP port test OK for IP " + ip + ", response time = #",
    };
    auto first = std::find(log.begin(), log.end(), probes.front());
    ASSERT_NE(first, log.end()) << adRun.err;
    // The comparison below takes nine lines starting at `first`. This check stops the test when
    // the log ends sooner, as the range would otherwise reach past the vector's end.
    ASSERT_LE(probes.size(), static_cast<std::size_t>(log.end() - first));
    EXPECT_THAT(std::vector<std::string>(first, first + static_cast<long>(probes.size())), ElementsAreArray(probes));
    // These lines may stand anywhere in the log and in any order; just their presence is checked,
    // after masking, which is why the performance line is written with "#ms".
    for (const char* line :
         {"Domain Diagnostics:", "    Probe domain controller: dc1.vexolab.test",
          "        Domain Name:            vexolab.test", "        isGlobalCatalogReady:   TRUE",
          "        domainFunctionality:           4", "        forestFunctionality:           4",
          "        domainControllerFunctionality: 4", "Locating global catalogs for VEXOLAB.TEST from DNS.",
          "DC performance table", "dc1.vexolab.test udp response #ms site=Default-First-Site-Name",
          "dc1.vexolab.test says we are in a site Default-First-Site-Name"}) {
        EXPECT_THAT(log, Contains(std::string(line)));
    }
    // The log goes to standard error only with -V, and no check reports
    // itself missing from the build.
    EXPECT_THAT(adRun.err, Not(HasSubstr("not part of this build yet")));

    // The run of every group prints the same domain lines after the
    // network tests.
    ChildResult allRun = run({"vexolab.test"});
    // The expected text comes from the same golden file as the `-t ad` run. It is checked for
    // being non-empty because domainLines gives "" when a marker is missing, and two empty strings
    // would compare as equal.
    const std::string expected = domainLines(golden("domain/lab_dc.txt", lab()));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(domainLines(allRun.out), expected) << allRun.out;
    // This also fails when WHATSSH is not printed at all, because find() then gives npos, which is
    // not less than any position.
    EXPECT_LT(allRun.out.find("WHATSSH  : "), allRun.out.find("DOMNAME  : "));
}

TEST_F(LabDcRun, IndependentClientsAgree) {
    const ChildResult& adRun = labRun().probe;
    const ToolResult& adcli = labRun().adcli;
    const ToolResult& net = labRun().net;
    std::vector<std::string> log = maskedLog(adRun.err);
    auto table = std::find(log.begin(), log.end(), "DC performance table");
    ASSERT_NE(table, log.end()) << adRun.err;
    // The line after the heading is read by index below, so the heading must not be the last line
    // of the log.
    ASSERT_NE(table + 1, log.end());
    const std::string fastest = table[1];

    ASSERT_EQ(adcli.exitCode, 0) << adcli.output;
    const std::string controller = toolValue(adcli.output, "domain-controller =");
    const std::string dcSite = toolValue(adcli.output, "domain-controller-site =");
    EXPECT_EQ(controller, DC);
    EXPECT_EQ(dcSite, SITE);
    EXPECT_EQ(toolValue(adcli.output, "computer-site ="), SITE);
    // The expected line is put together from adcli's answers, not from the constants, so this ties
    // the program's view to that of the other client. Masking has already turned the measured
    // milliseconds into "#".
    EXPECT_EQ(fastest, controller + " udp response #ms site=" + dcSite);
    EXPECT_THAT(log, Contains(controller + " says we are in a site " +
                              toolValue(adcli.output, "computer-site =")));

    EXPECT_EQ(toolValue(net.output, "LDAP server name:"), DC) << net.output;
    EXPECT_EQ(toolValue(net.output, "Realm:"), "VEXOLAB.TEST") << net.output;
    std::string offset = toolValue(net.output, "Server time offset:");
    // atol gives 0 for an empty string, so a missing offset would look like a perfect clock. The
    // check stops that before the number is read.
    ASSERT_FALSE(offset.empty()) << net.output;
    // The lab's clock offset must lie within a minute either way as net sees it, which goes with
    // the "Pass" the program gives TIME in the same lab.
    EXPECT_LE(std::abs(std::atol(offset.c_str())), 60L);
    EXPECT_THAT(adRun.out, HasSubstr(header("TIME", "Check clock synchronization", "Pass")));
}

TEST_F(LabDcRun, KerberosAndKpasswdDatagramsAreAnswered) {
    const std::string ip = lab().dcIp();
    EXPECT_EQ(labRun().probe.status, 2) << labRun().probe.out;
    const std::vector<std::vector<std::string>>& rows = labRun().datagrams;
    // An empty argument matches anything, which leaves out the client's ephemeral ports and the
    // message type where they do not matter. Addresses are compared in every call. Rows with fewer
    // than six columns are skipped before they are indexed.
    auto seen = [&](const std::string& from, const std::string& sport, const std::string& to,
                    const std::string& dport, const std::string& kerberosType) {
        for (const auto& row : rows) {
            if (row.size() >= 6 && row[0] == from && (sport.empty() || row[1] == sport) && row[2] == to &&
                (dport.empty() || row[3] == dport) && (kerberosType.empty() || row[5] == kerberosType)) {
                return true;
            }
        }
        return false;
    };
    const std::string client = lab().clientIp();
    // The kpasswd request: eight bytes after the UDP header.
    bool request = false;
    for (const auto& row : rows) {
        // The UDP length field counts its own header of 8 bytes, so 16 stands for a payload of 8.
        request = request || (row.size() >= 5 && row[2] == ip && row[3] == "464" && row[4] == "16");
    }
    EXPECT_TRUE(request);
    EXPECT_TRUE(seen(ip, "464", client, "", ""));
    // Among Kerberos message types 10 is an AS-REQ and 30 is a KRB-ERROR. The check therefore asks
    // that the controller answered, and an error reply is the answer expected to this probe.
    EXPECT_TRUE(seen(client, "", ip, "88", "10"));
    EXPECT_TRUE(seen(ip, "88", client, "", "30"));
}

// Samba's database opened as its system user, with the test's lines on
// standard input: the start of every script that plants or removes objects.
const char SAM_PRELUDE[] = R"PY(
import sys
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
import ldb
dc = sys.argv[1]
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
lines = [line for line in sys.stdin.read().split("\n") if line]
)PY";

// Prelude and body form one program given with -c, so the body can use `db`, `lines` and `ldb`
// directly. The controller's directory arrives as sys.argv[1]. The input goes through standard
// input, where the prelude drops blank lines, so names and passwords need no Python quoting.
ToolResult samScript(const Lab& lab, const std::string& body, const std::string& input) {
    return runTool({"/usr/bin/python3", "-c", std::string(SAM_PRELUDE) + body, lab.dir() + "/dc"}, input);
}

// Trusted-domain objects written straight into the controller's database
// (the directory takes them without a partner), and removed again when the
// object goes. Each gets a SID of its own: the KDC reads every trust into
// its routing table and refuses all service tickets while one lacks it.
class PlantedTrusts {
public:
    // The names are kept for the removal, and the lab is held by reference, so it must outlive the
    // object. Each input line is a name and its attributes, for example "partner.test 8"; the
    // script splits at the single space, so a name may not contain one.
    PlantedTrusts(const Lab& lab, const std::vector<std::pair<std::string, int>>& trusts) : m_lab(lab) {
        std::string lines;
        for (const auto& [name, attributes] : trusts) {
            lines += name + " " + std::to_string(attributes) + "\n";
            m_names.push_back(name);
        }
        // The number of the line makes the SID unique: three trusts end in 1000, 1001 and 1002.
        // The flat name is the first label in capitals, so "partner.test" gets "PARTNER", and two
        // names with the same first label would share it.
        ToolResult added = samScript(m_lab, R"PY(
from samba.dcerpc import security
from samba.ndr import ndr_pack
for number, line in enumerate(lines):
    name, attributes = line.split(" ")
    sid = security.dom_sid("S-1-5-21-1704-1705-%d" % (1000 + number))
    db.add({"dn": "CN=%s,CN=System,%s" % (name, db.domain_dn()), "objectClass": "trustedDomain",
            "trustPartner": name, "flatName": name.split(".")[0].upper(), "trustDirection": "3",
            "trustType": "2", "trustAttributes": attributes, "securityIdentifier": ndr_pack(sid)})
)PY", lines);
        // The script adds one object at a time, so some may exist when a later one fails. They are
        // removed here because the destructor does not run for an object whose constructor throws.
        if (added.exitCode != 0) {
            remove();
            throw std::runtime_error("planting trusts: " + added.output);
        }
    }
    ~PlantedTrusts() { remove(); }
    PlantedTrusts(const PlantedTrusts&) = delete;
    PlantedTrusts& operator=(const PlantedTrusts&) = delete;

private:
    void remove() const {
        std::string lines;
        for (const std::string& name : m_names) {
            lines += name + "\n";
        }
        // Each name is tried by itself and a failed delete is passed over. The same script thus
        // serves the destructor and the clean-up after a partial start, where some names were not
        // added.
        samScript(m_lab, R"PY(
for name in lines:
    try:
        db.delete("CN=%s,CN=System,%s" % (name, db.domain_dn()))
    except ldb.LdbError:
        pass
)PY", lines);
    }

    const Lab& m_lab;
    std::vector<std::string> m_names;
};

// A throw-away user of the domain, deleted with the object.
class ThrowAwayUser {
public:
    // The password is made from the process id, so it differs between test processes, and it mixes
    // letter cases, digits and punctuation. The lab is held by reference and must outlive the
    // user. Name and password reach the script as lines[0] and lines[1].
    ThrowAwayUser(const Lab& lab, std::string name)
        : m_lab(lab), m_name(std::move(name)), m_password("Tp-" + std::to_string(::getpid()) + "-x9Q!") {
        ToolResult added = samScript(m_lab, "db.newuser(lines[0], lines[1])\n", m_name + "\n" + m_password + "\n");
        if (added.exitCode != 0) {
            // This clears up whatever a failed creation left, since the destructor will not run
            // after the throw. The script ignores errors, so it does no harm when the user does
            // not exist.
            remove();
            throw std::runtime_error("adding " + m_name + ": " + added.output);
        }
    }
    ~ThrowAwayUser() { remove(); }
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    const std::string& password() const { return m_password; }

private:
    void remove() const {
        samScript(m_lab, R"PY(
try:
    db.deleteuser(lines[0])
except Exception:
    pass
)PY", m_name + "\n");
    }

    const Lab& m_lab;
    std::string m_name;
    std::string m_password;
};

// The program run while its /proc/<pid>/cmdline is read once the domain
// checks have started (the options are parsed by then).
struct WatchedRun {
    ChildResult result;
    std::string cmdline;
};

// The words must include -V: the log goes to standard error only then, and the command line is
// read when a certain log line appears there. Without it the program still runs to its end but
// `cmdline` stays empty.
WatchedRun runWatchingCmdline(const std::vector<std::string>& words) {
    WatchedRun watched;
    // Fixed names are enough because the caller runs this inside the sandbox, which has a /tmp of
    // its own. Two watched runs at the same time in one /tmp would write over each other's files.
    const std::string outPath = "/tmp/hostprobe-watched.out";
    const std::string errPath = "/tmp/hostprobe-watched.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int none = ::open("/dev/null", O_RDONLY);
        // A new session leaves the program without a controlling terminal, so it cannot stop to
        // ask for a password on one. Exit status 97 marks a failed setup and 96 a failed exec,
        // which keeps both apart from the statuses 2 and 3 that the tests expect.
        if (out < 0 || err < 0 || none < 0 || ::setsid() < 0) {
            ::_exit(97);
        }
        ::dup2(none, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<std::string> all{HOSTPROBE_BINARY, "-T", "5"};
        all.insert(all.end(), words.begin(), words.end());
        Args args(all);
        ::execv(args.argv()[0], args.argv());
        ::_exit(96);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The limit uses the steady clock, so a change of the system time cannot shorten or stretch
    // it. A program that hangs is killed once it has passed, and whatever it had written is still
    // returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int raw = 0;
    for (;;) {
        // The command line is read before waitpid in the same round. Until the child has been
        // waited for, its process id cannot be given to another process, so the path below cannot
        // lead to a stranger. An empty read is tried again in the next round.
        if (watched.cmdline.empty() && fileText(errPath).find("Domain Diagnostics:") != std::string::npos) {
            watched.cmdline = fileText("/proc/" + std::to_string(pid) + "/cmdline");
        }
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        ::usleep(2000);
    }
    // A run ended by a signal is reported as a shell does it: one killed at the deadline by
    // SIGKILL, signal 9, gets 128 + 9 = 137.
    watched.result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    watched.result.out = fileText(outPath);
    watched.result.err = fileText(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return watched;
}

// Adds Kerberos credentials to the runs. runWithAdminCache() gets the administrator's tickets,
// asks the global catalog for its trusts and then runs the program, all in one sandbox, because
// the cache file and KRB5CCNAME exist just there.
class LabDcTrusts : public LabDcRun {
protected:
    // The administrator's tickets in a cache of the sandbox's own /tmp,
    // named by KRB5CCNAME; the cache goes with the sandbox.
    void adminCache() {
        const std::string name = "FILE:/tmp/hostprobe-admin-cc";
        // kinit reads the password from the redirected file, so it appears on no command line. The
        // variable is set for this one shell first and exported after success, so that ldapsearch
        // and the program started later inherit it. A FILE cache is needed because separate
        // processes share it.
        ToolResult kinit = runTool({"/bin/sh", "-c",
                                    "KRB5CCNAME=" + name + " kinit administrator@" + lab().realm() + " < " +
                                        lab().adminPasswordFile() + " >/dev/null"});
        if (kinit.exitCode != 0) {
            throw std::runtime_error("kinit: " + kinit.output);
        }
        ::setenv("KRB5CCNAME", name.c_str(), 1);
    }

    // The trusted domains' names in the order the global catalog gives
    // them to a stock client, upper-cased.
    static std::string catalogOrder() {
        // The "&&" runs sed only when ldapsearch succeeded, so the exit code covers the query. The
        // code forms the first line of the text and the names follow: a catalog without trusts
        // gives exactly "0\n". The query logs in with GSSAPI and so needs the tickets first.
        ToolResult listing = runTool({"/bin/sh", "-c",
                                      "ldapsearch -LLL -Q -Y GSSAPI -N -H ldap://dc1.vexolab.test:3268 -b '' "
                                      "'(objectCategory=trustedDomain)' cn > /tmp/trusts.ldif && "
                                      "sed -n 's/^cn: //p' /tmp/trusts.ldif"});
        return std::to_string(listing.exitCode) + "\n" + listing.output;
    }

    // `--xdomain` run with the administrator's cache; the catalog's order of
    // trusts as the first text, the run's status, console and log after it.
    std::vector<std::string> runWithAdminCache(const std::vector<std::string>& words) {
        std::vector<std::string> texts = inside([&] {
            // The cache has to come first, since both the catalog query and the program log in
            // with it. The order is taken in the same sandbox just before the run, so both see the
            // same set of trusts.
            adminCache();
            const std::string order = catalogOrder();
            ChildResult result = runHostprobe(words);
            return std::vector<std::string>{order, std::to_string(result.status), result.out, result.err};
        });
        if (texts.size() != 4) {
            throw std::runtime_error("the run in the client namespace gave nothing back");
        }
        return texts;
    }
};

TEST_F(LabDcTrusts, XdomainWithoutTrustsDiagnosesNoOtherDomain) {
    std::vector<std::string> texts = runWithAdminCache({"-V", "-t", "ad", "--xdomain", "vexolab.test"});
    // "0\n" is a successful query with no names after it. This makes sure that the catalog really
    // has no trusts, for example left over from another case, before the absence of trust lines is
    // taken as right.
    EXPECT_EQ(texts[0], "0\n");
    EXPECT_EQ(std::stoi(texts[1]), labRun().probe.status) << texts[3];
    EXPECT_EQ(texts[2], golden("domain/lab_dc.txt", lab()));
    EXPECT_THAT(texts[2], Not(HasSubstr("TRUST")));
    EXPECT_THAT(texts[3], Not(HasSubstr("Trust Domain Diagnostics:")));
    EXPECT_THAT(texts[3], Not(HasSubstr("Trust checks are not part")));
}

TEST_F(LabDcTrusts, XdomainWalksTheTrustedDomainsOnce) {
    // The third trust bears the name of the domain under test and must not be walked again. Of the
    // other two, the one with attributes 8 is expected to log an "unavailable" line and the one
    // with 0 is not. The object stays until the test ends, so the trusts exist during the whole
    // run.
    PlantedTrusts trusts(lab(), {{"partner.test", 8}, {"ext.test", 0}, {"vexolab.test", 0}});
    std::vector<std::string> texts = runWithAdminCache({"-V", "-t", "ad", "--xdomain", "vexolab.test"});
    std::istringstream names(texts[0]);
    std::string status;
    // This takes the exit code off the front, so that the loop below sees just names.
    std::getline(names, status);
    ASSERT_EQ(status, "0") << texts[0];
    std::vector<std::string> order;
    for (std::string name; std::getline(names, name);) {
        // The program logs the names in capitals, so the catalog's spelling is brought to the same
        // form. The domain under test is left out here, which must leave two of the three planted
        // names.
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        if (name != "VEXOLAB.TEST") {
            order.push_back("Trust Domain Diagnostics:" + name);
        }
    }
    ASSERT_EQ(order.size(), 2u) << texts[0];

    const std::string& console = texts[2];
    std::vector<std::string> log = maskedLog(texts[3]);
    std::vector<std::string> walked;
    for (const std::string& line : log) {
        if (line.find("Trust Domain Diagnostics:") != std::string::npos) {
            walked.push_back(line);
        }
    }
    // Equality of the whole lists proves the order, that each domain is walked once, and that the
    // domain under test does not appear.
    EXPECT_EQ(walked, order) << texts[3];
    EXPECT_THAT(log, Contains("PARTNER.TEST unavailable. Some forest and domain trust relationships may be unavailable"));
    EXPECT_THAT(log, Not(Contains(HasSubstr("EXT.TEST unavailable"))));
    EXPECT_THAT(console, Not(HasSubstr("TRUST    :")));
    // The operand's results as an ordinary run gives them, then for each
    // trusted domain in the catalog's order the results of a domain that
    // DNS does not know.
    const std::string operand = golden("domain/lab_dc.txt", lab());
    const std::string unknown = golden("domain/unknown_domain.txt", lab());
    // The block runs from the first domain result to the blank line after the hint about the -s
    // option. Adding 2 keeps both newlines, so blocks set one after the other stay separated as on
    // the console.
    const std::size_t blockStart = unknown.find("DOMNAME  : ");
    const std::size_t blockEnd = unknown.find("\n\n", unknown.find("-s <server> option.")) + 2;
    // The operand's part is cut after the ADSYNC header line, which drops the golden file's own
    // closing counts. The counts for the whole run come once, after the last trusted domain.
    std::string expected = operand.substr(0, operand.find('\n', operand.find("ADSYNC   : ")) + 1);
    for (const std::string& line : order) {
        std::string block = unknown.substr(blockStart, blockEnd - blockStart);
        const std::string domain = line.substr(std::string("Trust Domain Diagnostics:").size());
        // Each pass replaces the first occurrence still left. The loop ends because the new name
        // does not contain the text being searched for.
        for (std::size_t at; (at = block.find("nowhere.vexolab.test")) != std::string::npos;) {
            block.replace(at, std::string("nowhere.vexolab.test").size(), domain);
        }
        expected += block;
    }
    expected += "2 serious issues were encountered during check. These must be fixed before proceeding\n"
                "1 warning was encountered during check. We recommend checking this before proceeding\n";
    EXPECT_EQ(console, expected);
}

TEST_F(LabDcTrusts, WrongPasswordFailsTheTrustBinding) {
    // The user has to exist, so that the refusal comes from the password and not from an unknown
    // name.
    ThrowAwayUser user(lab(), "trustprobe");
    std::vector<std::string> texts = inside([&] {
        ::unsetenv("KRB5CCNAME");
        WatchedRun run = runWatchingCmdline({"-V", "-t", "ad", "--xdomain", "-u", "trustprobe", "-p", "wrongpw",
                                             "vexolab.test"});
        return std::vector<std::string>{run.result.out, run.result.err, run.cmdline};
    });
    ASSERT_EQ(texts.size(), 3u);
    // The sandbox returned no status, so the 0 here is just a filler; console and log are the
    // parts that are checked.
    const ChildResult xdomain{0, texts[0], texts[1]};
    const std::string& cmdline = texts[2];
    EXPECT_THAT(xdomain.out, HasSubstr(header("TRUST", "Prepare binding for trust domains check", "Failed") +
                                       "         : Failed to authenticate to the domain.\n"));
    EXPECT_THAT(maskedLog(xdomain.err), Contains("Please check if the correct password was supplied: bad password"));
    EXPECT_THAT(xdomain.err, Not(HasSubstr("Trust Domain Diagnostics:")));
    // Searching an empty text for the password finds nothing and would pass. The check therefore
    // demands that the command line was really read, and the user's name in it shows that the
    // arguments were still there while the password was not.
    ASSERT_FALSE(cmdline.empty()) << "the run ended before its command line was read";
    EXPECT_THAT(cmdline, HasSubstr("trustprobe"));
    EXPECT_EQ(cmdline.find("wrongpw"), std::string::npos);
}

// The account's name typed in another letter case logs in as MIT's kinit
// does (the directory salts the key with the name as the directory holds
// it): the trust binding is made and the run reads as the administrator
// cache's.
TEST_F(LabDcTrusts, UserNameInAnyLetterCaseLogsIn) {
    ThrowAwayUser user(lab(), "TrustProbe");
    // The account is created as "TrustProbe". The three forms are the bare name in small letters,
    // the name in capitals with the realm, and small letters with the DNS domain, so both letter
    // case and suffix vary.
    const std::string names[] = {"trustprobe", "TRUSTPROBE@" + lab().realm(), "trustprobe@" + lab().domain()};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> texts = inside([&] {
            ::unsetenv("KRB5CCNAME");
            ChildResult result =
                runHostprobe({"-V", "-t", "ad", "--xdomain", "-u", name, "-p", user.password(), "vexolab.test"});
            return std::vector<std::string>{std::to_string(result.status), result.out, result.err};
        });
        ASSERT_EQ(texts.size(), 3u);
        // The status and the console must equal those of an ordinary run, which holds when the
        // log-in succeeded, since a failed binding adds a TRUST result to the console.
        EXPECT_EQ(std::stoi(texts[0]), labRun().probe.status) << texts[2];
        EXPECT_EQ(texts[1], golden("domain/lab_dc.txt", lab()));
        EXPECT_THAT(texts[2], Not(HasSubstr("bad password"))) << texts[2];
        EXPECT_THAT(texts[2], Not(HasSubstr("Failed to authenticate")));
    }
}

// The built-in administrator, named in another letter case, logs in
// through the whole encryption-type walk; its password shows in no output.
TEST_F(LabDcTrusts, AdministratorLogsInAndThePasswordShowsNowhere) {
    // The password is read in the test process, before the sandbox starts, and the lambda takes it
    // by reference from there.
    const std::string password = Lab::readSecret(lab().adminPasswordFile()).str();
    std::vector<std::string> texts = inside([&] {
        ::unsetenv("KRB5CCNAME");
        ChildResult result = runHostprobe({"-V", "-t", "ad", "--xdomain", "-u", "Administrator", "-p", password,
                                           "vexolab.test"});
        return std::vector<std::string>{std::to_string(result.status), result.out, result.err};
    });
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], golden("domain/lab_dc.txt", lab()));
    EXPECT_THAT(texts[2], Not(HasSubstr("Failed to authenticate")));
    // Comparing positions means that a failure prints two numbers. A HasSubstr matcher would print
    // the password itself into the test's output.
    EXPECT_EQ(texts[1].find(password), std::string::npos);
    EXPECT_EQ(texts[2].find(password), std::string::npos);
}

// This host's clock 600 s ahead of the domain's (the runs under faketime):
// the password log-in of --xdomain follows the KDC's time exactly when
// stock kinit does, by krb5.conf's "kdc_timesync" (on when absent, or any
// value that is not a whole number; off at 0), and TIME still reports the
// clock either way.
TEST_F(LabDcTrusts, ClockSkewLogInFollowsKdcTimesyncAsKinitDoes) {
    ThrowAwayUser user(lab(), "skewprobe");
    struct Row {
        const char* setting;  // the libdefaults line, or none
        bool logsIn;
    };
    // The row with "false" is the surprising one: it is not a whole number, so the setting stays
    // on and the log-in succeeds. Only "0" turns it off.
    for (const Row& row : {Row{nullptr, true}, Row{"1", true}, Row{"false", true}, Row{"0", false}}) {
        SCOPED_TRACE(row.setting == nullptr ? "kdc_timesync absent" : std::string("kdc_timesync = ") + row.setting);
        std::vector<std::string> texts = inside([&] {
            ::unsetenv("KRB5CCNAME");
            std::string conf = fileText("/etc/krb5.conf");
            if (row.setting != nullptr) {
                const std::size_t at = conf.find("[libdefaults]\n");
                if (at == std::string::npos) {
                    // An empty list fails the count check after the sandbox. Without the section
                    // header the setting would have nowhere to go and the row would silently test
                    // the default.
                    return std::vector<std::string>{};
                }
                // "[libdefaults]\n" is 14 characters long, so the new line becomes the first one
                // of that section. The changed copy goes to the sandbox's /tmp and KRB5_CONFIG
                // points both the program and kinit to it.
                conf.insert(at + 14, std::string("\tkdc_timesync = ") + row.setting + "\n");
            }
            std::ofstream("/tmp/skew-krb5.conf") << conf;
            ::setenv("KRB5_CONFIG", "/tmp/skew-krb5.conf", 1);
            // The sanitizer runtime need not come first: faketime preloads.
            std::string asan = "verify_asan_link_order=0";
            // Options that are already set are kept in front and the new one is appended after a
            // colon, so a run under the sanitizer keeps its other settings.
            if (const char* options = std::getenv("ASAN_OPTIONS")) {
                asan = std::string(options) + ":" + asan;
            }
            ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
            // The function returns only when something went wrong: after a successful exec the
            // program's own status takes its place. "+10m" is the 600 seconds of the case, and
            // execvp is used because faketime is found through PATH.
            ChildResult probe = runCaptured([&] {
                const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (none < 0 || ::dup2(none, STDIN_FILENO) < 0 || ::setsid() < 0) {
                    return 97;
                }
                Args args({"faketime", "-f", "+10m", HOSTPROBE_BINARY, "-T", "5", "-V", "-t", "ad", "--xdomain",
                           "-u", "skewprobe", "-p", user.password(), "vexolab.test"});
                ::execvp(args.argv()[0], args.argv());
                return 96;
            });
            // kinit is the reference and runs under the same shift and the same krb5.conf. Its
            // tickets go to a MEMORY cache that ends with the process, so they cannot help or
            // disturb the program.
            ToolResult kinit = runTool({"faketime", "-f", "+10m", "env", "KRB5CCNAME=MEMORY:skew", "kinit",
                                        "skewprobe@" + lab().realm()},
                                       user.password() + "\n");
            return std::vector<std::string>{probe.out, probe.err, std::to_string(kinit.exitCode), kinit.output};
        });
        ASSERT_EQ(texts.size(), 4u);
        const std::string& console = texts[0];
        const std::string& log = texts[1];
        // The table states what kinit does, and this line verifies it for each row. The branches
        // below then hold the program to the same outcome.
        EXPECT_EQ(texts[2] == "0", row.logsIn) << "kinit: " << texts[3];
        EXPECT_THAT(console, HasSubstr("TIME     : Check clock synchronization")) << console;
        // TIME must show the skew even where the log-in succeeded: following the KDC's time for
        // the tickets may not hide that the host's clock is wrong.
        EXPECT_THAT(console, Not(HasSubstr(header("TIME", "Check clock synchronization", "Pass"))));
        if (row.logsIn) {
            EXPECT_THAT(console, Not(HasSubstr("TRUST    :"))) << log;
            EXPECT_THAT(log, Not(HasSubstr("Clock skew too great")));
        } else {
            // With kdc_timesync at 0 the TRUST header with its comment appears on the console, and
            // the log has to give the clock as the reason, the same one that kinit prints.
            EXPECT_THAT(console, HasSubstr(header("TRUST", "Prepare binding for trust domains check", "Failed") +
                                           "         : Failed to authenticate to the domain.\n"));
            EXPECT_THAT(log, HasSubstr("Please check if the correct password was supplied: get creds: Clock skew too "
                                       "great"));
            EXPECT_THAT(texts[3], HasSubstr("Clock skew too great"));
        }
    }
}

TEST_F(LabDcRun, XmlReportHoldsTheSameResults) {
    // With "-x -" the XML report goes to standard output, so it arrives in `out` and is written to
    // a file for xmllint.
    ChildResult report = run({"-t", "ad", "-x", "-", "vexolab.test"});
    ScratchDir dir("hostprobe-xml");
    const std::string path = dir.path() + "/report.xml";
    std::ofstream(path) << report.out;
    ToolResult lint = runTool({"xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;

    // Identifiers in the console's order, each domain test passing.
    std::vector<std::string> ids;
    // The pattern takes the test's identifier and its one-digit result and skips the attributes
    // between them without leaving the tag. The iterator below keeps a pointer to this regex and
    // positions inside report.out, so both must outlive the loop.
    static const std::regex result("<result test=\"([A-Z]+)\"[^>]* result=\"([0-9])\"");
    for (auto it = std::sregex_iterator(report.out.begin(), report.out.end(), result); it != std::sregex_iterator();
         ++it) {
        ids.push_back((*it)[1].str() + "=" + (*it)[2].str());
    }
    // ADDC and VIROV each appear twice, so the list is compared as a sequence and not as a set.
    // The results other than 0 belong to DNSCHECK and WHATSSH, which run before the domain tests.
    EXPECT_THAT(ids, ElementsAreArray({"NSHOSTS=0", "DNSPROBE=0", "DNSCHECK=2", "WHATSSH=1", "DOMNAME=0", "ADDC=0",
                                       "VIROV=0", "ADPORT=0", "ADDC=0", "VIROV=0", "GCPORT=0", "ADGC=0", "DCUP=0",
                                       "SITEUP=0", "DNSSYM=0", "ADSITE=0", "GSITE=0", "TIME=0", "ADSYNC=0"}))
        << report.out;
    EXPECT_THAT(report.out, HasSubstr("desc=\"Port scan of DC dc1.vexolab.test " + lab().dcIp() + "\""));
}

TEST_F(LabDcRun, BlockedKerberosPortsLeaveNoWorkingController) {
    const std::string ip = lab().dcIp();
    ChildResult blocked;
    {
        // The block ends the life of the rules directly after the run, so the ports are open again
        // before anything is checked and for the cases that follow.
        ClientRules rules;
        // The two rules fail in different ways: dropped packets on 464 leave the program waiting
        // for its time-out, while the reset on 88 refuses the connection at once. The golden text
        // covers both kinds in one run.
        rules.out("ip daddr " + ip + " tcp dport 464 drop")
            .out("ip daddr " + ip + " tcp dport 88 reject with tcp reset");
        blocked = run({"-t", "ad", "vexolab.test"});
    }
    EXPECT_EQ(blocked.status, 3);
    EXPECT_EQ(blocked.out, golden("domain/blocked_ports.txt", lab()));
    // The hint about --alldc belongs to runs in which some controllers were left out. Here the
    // lab's controller was tested, so it must be missing; BigDomainProbesOnlyTheFirstControllers
    // checks the opposite case.
    EXPECT_THAT(blocked.out, Not(HasSubstr("--alldc")));
}

TEST_F(LabDcRun, SilentNtpServer) {
    const std::string ip = lab().dcIp();
    ChildResult silent;
    ChildResult skipped;
    {
        ClientRules rules;
        // The rule drops the answers on their way in, so the request still leaves and the program
        // sees a server that keeps silent instead of a refused port.
        rules.in("ip saddr " + ip + " udp sport 123 drop");
        // Both runs wait for the same missing answers. In one namespace under one rule they differ
        // by --skip-ntp alone, so the differences in the checks below come from that option.
        std::tie(silent, skipped) =
            runSideBySide({"-V", "-t", "ad", "vexolab.test"}, {"-V", "--skip-ntp", "-t", "ad", "vexolab.test"});
    }
    EXPECT_EQ(silent.status, 3);
    EXPECT_THAT(silent.out, HasSubstr("         : The following is a list of failed ports:\n"
                                      "         :    ntp(123)/udp - timeout\n"));
    EXPECT_THAT(silent.out, HasSubstr(header("ADPORT", "Port scan of DC dc1.vexolab.test " + ip, "Warning")));
    EXPECT_THAT(silent.out, HasSubstr(header("DCUP", "Check for operational DCs in vexolab.test", "Failed")));
    EXPECT_THAT(silent.err, Not(HasSubstr("says the time is")));

    // With --skip-ntp the port scan and TIME pass, but ADSYNC still asks the controller for its
    // clock and warns when no answer comes. The option therefore covers the port test and not the
    // synchronization check.
    EXPECT_EQ(skipped.status, 2);
    EXPECT_THAT(skipped.out, HasSubstr(header("ADPORT", "Port scan of DC dc1.vexolab.test " + ip, "Pass")));
    EXPECT_THAT(skipped.out, HasSubstr(header("DCUP", "Check for operational DCs in vexolab.test", "Pass")));
    EXPECT_THAT(skipped.out, HasSubstr(header("TIME", "Check clock synchronization", "Pass") +
                                       "         : NTP test is skipped.\n\n"));
    EXPECT_THAT(skipped.out, HasSubstr(header("ADSYNC", "Check domains all synchronized", "Warning") +
                                       "         : One or more DCs failed to respond correctly. Either:\n"
                                       "         :   a) the DC is offline\n"
                                       "         :   b) a firewall is preventing access to a DC\n"));
    std::vector<std::string> log = maskedLog(skipped.err);
    // An ordinary run logs eight port tests for a controller, as in the list of the first case.
    // Without NTP seven are left; the global catalog's port test is logged in the same manner and
    // is excluded from the count.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find(" port test ") != std::string::npos &&
                                                                 line.find("GC port test") == std::string::npos; }),
              7);
    auto clock = std::find(log.begin(), log.end(),
                           "    couldnt get clock of domain dc1.vexolab.test: RecvWait - timed out");
    ASSERT_NE(clock, log.end()) << skipped.err;
    // The two lines after the time-out are read by index, so three lines must be left, counting
    // the one that was found.
    ASSERT_GE(log.end() - clock, 3);
    EXPECT_EQ(clock[1], "    Domain");
    EXPECT_EQ(clock[2], "    are synchronized. (The difference between them is less than 5 seconds.)");
}

// The lab's domain lines with one test's header and comments replaced.
std::string labDomainLinesWith(const std::string& domainLines, const std::string& id, const std::string& result) {
    // The padding to 9 and ": " rebuild the form of header(): "DNSSYM" gets three spaces, giving
    // "DNSSYM   : ". The identifier must occur in the text and have at most 9 characters, as 9 -
    // size is unsigned.
    std::size_t at = domainLines.find(id + std::string(9 - id.size(), ' ') + ": ");
    std::size_t end = domainLines.find('\n', at);
    // One line is cut out, the header of the passing test, and `result` takes its place with its
    // own line ends. A result with comment lines therefore brings the blank line after them, as
    // `dnssym` does with its two closing newlines.
    return domainLines.substr(0, at) + result + domainLines.substr(end + 1);
}

TEST_F(LabDcRun, SecondDnsServerListingAnotherController) {
    const std::string reply = lab().replyIps().at(0);
    // The controller's own DNS does not know dcx, so the two servers give lists of different
    // length. All other domain lines must stay as in the golden text, which shows that the extra
    // controller affects DNSSYM alone.
    ChildResult asymmetric = runWithDns2(dns2Records(lab(), "srv-host=_ldap._tcp.vexolab.test,dcx.vexolab.test,389,0,100\n"
                                                            "host-record=dcx.vexolab.test," + reply + "\n"),
                                         dcThenDns2(), {"-V", "-t", "ad", "vexolab.test"});
    // Both servers are listed as OK although the test fails: each of them answered, and the
    // failure lies in the difference between their answers.
    const std::string dnssym = header("DNSSYM", "Check DNS server symmetry", "Failed") +
                               "         : Not all the configured DNS servers are serving the same names.\n"
                               "         : I.e. they are not duplicates of each other.\n"
                               "         :  " + lab().dcIp() + " (dc1.vexolab.test): OK\n"
                               "         :  " + lab().dns2Ip() + " (unknown): OK\n\n";
    EXPECT_EQ(domainLines(asymmetric.out),
              labDomainLinesWith(domainLines(golden("domain/lab_dc.txt", lab())), "DNSSYM", dnssym))
        << asymmetric.out;
    EXPECT_THAT(maskedLog(asymmetric.err), Contains("        list size mismatch!"));
    EXPECT_EQ(asymmetric.status, 3);
}

TEST_F(LabDcRun, SecondDnsServerGivingTheControllerAnotherAddress) {
    const std::string reply = lab().replyIps().at(0);
    // Here both servers name dc1 but with different addresses. The comparison has to go past the
    // names to the addresses, which the mismatch line in the log confirms.
    ChildResult moved = runWithDns2(dns2Records(lab(), "host-record=dc1.vexolab.test," + reply + "\n", "host-record="),
                                    dcThenDns2(), {"-V", "-t", "ad", "vexolab.test"});
    EXPECT_THAT(maskedLog(moved.err), Contains("        Mismatch: " + lab().dcIp() +
                                               " for DC dc1.vexolab.test is not in the set (" + reply + ")"));
    EXPECT_THAT(moved.out, HasSubstr(header("DNSSYM", "Check DNS server symmetry", "Failed") +
                                     "         : Not all the configured DNS servers are serving the same names.\n"));
    EXPECT_EQ(moved.status, 3);
}

TEST_F(LabDcRun, BigDomainProbesOnlyTheFirstControllers) {
    // "dc0" sorts before "dc1": with a budget of one only the fake is probed.
    const std::string reply = lab().replyIps().at(0);
    // resolv.conf names the second server alone, so the list with both controllers comes from
    // there and the controller's own DNS has no part in it.
    ChildResult big = runWithDns2(dns2Records(lab(), "srv-host=_ldap._tcp.vexolab.test,dc0.vexolab.test,389,0,100\n"
                                                     "host-record=dc0.vexolab.test," + reply + "\n"),
                                  "nameserver " + lab().dns2Ip() + "\n", {"-V", "-b", "1", "-t", "ad", "vexolab.test"});
    EXPECT_EQ(big.status, 3);
    std::vector<std::string> log = maskedLog(big.err);
    EXPECT_THAT(log, Contains("Domain is big, we only search the first 1 domain controllers"));
    EXPECT_THAT(log, Contains("    Probe domain controller: dc0.vexolab.test"));
    EXPECT_THAT(log, Not(Contains("    Probe domain controller: dc1.vexolab.test")));
    // The working dc1 was left out by the limit of one, so the result is a failure that may be
    // wrong, and the console says so and offers --alldc.
    EXPECT_THAT(big.out, HasSubstr(header("DCUP", "Check for operational DCs in vexolab.test", "Failed") +
                                   "         : No working domain controllers were found.\n"
                                   "         : Not all DCs were tested so it is possible that there might\n"
                                   "         : be some working DCs. You can force a full scan with --alldc.\n\n"));
    // Nothing runs after a failed DCUP.
    EXPECT_THAT(big.out, Not(HasSubstr("SITEUP")));
}

// Two fake controllers at reply addresses whose SNTP servers run `fast` and
// `slow` seconds off, listed with dc1 by the second DNS server alone; the
// whole run's console and log.
struct SpreadRun {
    ChildResult result;
    std::vector<std::string> log;
};

class ClockSpreadRun : public LabDcRun {
protected:
    // Starts one SNTP server for each fake and lists both in the second DNS server. The servers
    // are declared after the directory and so are destroyed first, while their scenario files
    // still exist. at() throws if the lab offers fewer than two reply addresses.
    SpreadRun runWithClocks(double fast, double slow) {
        const std::vector<std::string> replies = lab().replyIps();
        ScratchDir dir("sntp-scenarios");
        std::vector<std::unique_ptr<Lab::Service>> servers;
        std::string records;
        const std::vector<std::pair<std::string, double>> fakes{{"dcx", fast}, {"dcy", slow}};
        for (std::size_t i = 0; i < fakes.size(); ++i) {
            const std::string name = fakes[i].first + ".vexolab.test";
            const std::string scenario = dir.path() + "/" + fakes[i].first + ".json";
            std::ofstream(scenario) << fakedc::sntpScenario(fakes[i].second);
            servers.push_back(std::make_unique<Lab::Service>(
                lab(), "reply",
                std::vector<std::string>{"--id", "sntp" + fakes[i].first, "--address", replies.at(i), "--port", "123",
                                         scenario}));
            records += "srv-host=_ldap._tcp.vexolab.test," + name + ",389,0,100\n";
            records += "host-record=" + name + "," + replies.at(i) + "\n";
        }
        SpreadRun spread;
        // The second DNS server is the only one named, so the program finds the fakes through it
        // together with dc1.
        spread.result = runWithDns2(dns2Records(lab(), records), "nameserver " + lab().dns2Ip() + "\n",
                                    {"-V", "-t", "ad", "vexolab.test"});
        spread.log = maskedLog(spread.result.err);
        return spread;
    }

    // N of "... and the difference between them is N seconds", or -1.
    static long spreadOf(const std::vector<std::string>& log) {
        const std::string lead =
            "    The fastest domain is dcx.vexolab.test, the slowest domain is dcy.vexolab.test and the difference "
            "between them is ";
        for (const std::string& line : log) {
            // " seconds" has 8 characters, and the size check makes sure that something stands
            // between it and the lead. A line ending in "them is 8 seconds" gives 8. The -1 for no
            // such line lies below the lower bound in both cases, so a missing line fails them.
            if (line.rfind(lead, 0) == 0 && line.size() > lead.size() + 8 &&
                line.compare(line.size() - 8, 8, " seconds") == 0) {
                return std::atol(line.c_str() + lead.size());
            }
        }
        return -1;
    }

    void expectFakesScanned(const ChildResult& result) {
        const std::vector<std::string> replies = lab().replyIps();
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string name = i == 0 ? "dcx.vexolab.test" : "dcy.vexolab.test";
            // The fakes serve nothing but SNTP, so NTP is the port missing from this list of
            // failures. A controller in this state gets a warning, and DCUP still passes because
            // dc1 works.
            EXPECT_THAT(result.out, HasSubstr(header("ADPORT", "Port scan of DC " + name + " " + replies.at(i), "Warning") +
                                              "         : One or more ports failed to respond correctly. Either:\n"
                                              "         :   a) the DC with this IP address is offline\n"
                                              "         :   b) a firewall is preventing access to a port\n"
                                              "         : The following is a list of failed ports:\n"
                                              "         :    ldap(389)/udp - timeout\n"
                                              "         :    smb(445)/tcp - refused\n"
                                              "         :    kerb(88)/tcp - refused\n"
                                              "         :    kerb(88)/udp - refused\n"
                                              "         :    kpass(464)/tcp - refused\n"
                                              "         :    kpass(udp)/tcp - refused\n"
                                              "         :    ldap(389)/tcp - refused\n\n"));
        }
        EXPECT_THAT(result.out, HasSubstr(header("DCUP", "Check for operational DCs in vexolab.test", "Pass")));
    }
};

TEST_F(ClockSpreadRun, ControllersSomeSecondsApart) {
    SpreadRun spread = runWithClocks(3, -5);
    expectFakesScanned(spread.result);
    EXPECT_THAT(spread.result.out, HasSubstr(header("ADSYNC", "Check domains all synchronized", "Warning") +
                                             "         : The difference between DCs is more than 5 seconds.\n"));
    long seconds = spreadOf(spread.log);
    // The clocks are set 3 - (-5) = 8 seconds apart. The bounds of 6 and 10 leave 2 seconds either
    // way for rounding and for the time between the two queries.
    EXPECT_GE(seconds, 6) << spread.result.err;
    EXPECT_LE(seconds, 10) << spread.result.err;
}

TEST_F(ClockSpreadRun, ControllersMoreThanAMinuteApart) {
    SpreadRun spread = runWithClocks(40, -30);
    expectFakesScanned(spread.result);
    EXPECT_THAT(spread.result.out, HasSubstr(header("ADSYNC", "Check domains all synchronized", "Failed") +
                                             "         : The DCs are NOT all synchronized.\n"
                                             "         : The difference between DCs is more than one minute.\n"));
    long seconds = spreadOf(spread.log);
    // 40 - (-30) = 70 seconds, again with 2 either way. The value lies well above the minute at
    // which the result turns from a warning into a failure.
    EXPECT_GE(seconds, 68) << spread.result.err;
    EXPECT_LE(seconds, 72) << spread.result.err;
    EXPECT_EQ(spread.result.status, 3);
}

// Seconds of the day of the "hh:mm:ss" in a comment, or -1.
long secondsOfDay(const std::string& text) {
    static const std::regex clock("([0-9]{2}):([0-9]{2}):([0-9]{2})");
    std::smatch match;
    // The first time in the text counts: "01:02:03" gives 3600 + 120 + 3 = 3723. The date is
    // ignored, so callers must handle a pair of times with midnight between them.
    if (!std::regex_search(text, match, clock)) {
        return -1;
    }
    return std::stol(match[1]) * 3600 + std::stol(match[2]) * 60 + std::stol(match[3]);
}

// The controller's SNTP answers come from a reply server whose clock runs
// ahead: an nft dnat sends UDP 123 for the controller there, and conntrack
// returns the answers from the controller's address and port.
class SkewedClockRun : public LabDcRun {
protected:
    // Starts the skewed server, redirects the controller's NTP port to it and times the run. With
    // localNtp a second server answers on port 123 of the client itself, so the program finds NTP
    // running on its own host.
    ChildResult runAhead(double seconds, bool localNtp) {
        ScratchDir dir("sntp-skew");
        const std::string scenario = dir.path() + "/sntp.json";
        std::ofstream(scenario) << fakedc::sntpScenario(seconds);
        const std::string reply = lab().replyIps().at(0);
        Lab::Service ahead(lab(), "reply", {"--id", "sntpahead", "--address", reply, "--port", "123", scenario});
        std::unique_ptr<Lab::Service> local;
        if (localNtp) {
            local = std::make_unique<Lab::Service>(
                lab(), "reply", std::vector<std::string>{"--id", "localntp", "--client", "--port", "123", scenario});
        }
        // The rules are declared last and so go first: the redirection is gone before the servers
        // behind it stop.
        ClientRules rules;
        rules.natOut("ip daddr " + lab().dcIp() + " udp dport 123 dnat ip to " + reply);
        const auto start = std::chrono::steady_clock::now();
        ChildResult result = run({"-t", "ad", "vexolab.test"});
        // Whole seconds, rounded up.
        const auto took = std::chrono::steady_clock::now() - start;
        // The cast cuts off the fraction and the 1 makes up for it: a run of 7.3 seconds is stored
        // as 8. The value is therefore an upper bound for any wait within the run.
        m_runSeconds = std::chrono::duration_cast<std::chrono::seconds>(took).count() + 1;
        return result;
    }

    // The two time comments of TIME after its first comment lines. The
    // program reads its own clock, then asks the controller (a name lookup
    // and an exchange): "there" is `apart` ahead plus that wait, which the
    // whole run bounds, and each side may lose up to a second to rounding.
    void expectTimes(const std::string& out, const std::string& lead, long apart) {
        std::size_t at = out.find(lead);
        ASSERT_NE(at, std::string::npos) << out;
        // Reading starts right behind the lead, so the next two lines must be the two times with
        // nothing between them. Both have to match from their first character, including the
        // indentation.
        std::istringstream in(out.substr(at + lead.size()));
        std::string here;
        std::string there;
        std::getline(in, here);
        std::getline(in, there);
        EXPECT_EQ(here.rfind("         : This system thinks the time is ", 0), 0u) << here;
        EXPECT_EQ(here.back(), ',');
        EXPECT_EQ(there.rfind("         : AD thinks the time is ", 0), 0u) << there;
        EXPECT_EQ(there.back(), '.');
        // The day's length is added before the remainder is taken, as % keeps the sign of a
        // negative number. With 23:59:30 here and 00:01:31 there, 91 - 86370 + 86400 gives 121
        // seconds, as it should across midnight.
        long difference = (secondsOfDay(there) - secondsOfDay(here) + 86400) % 86400;
        EXPECT_GE(difference, apart - 1) << here << "\n" << there;
        // For 120 seconds apart and a stored run time of 8, differences from 119 to 129 are
        // accepted.
        EXPECT_LE(difference, apart + 1 + m_runSeconds) << here << "\n" << there;
    }

private:
    // Set by runAhead() and read by expectTimes(), so the run must come first; with 0 the upper
    // bound would leave no room for the program's wait.
    long m_runSeconds = 0;
};

TEST_F(SkewedClockRun, TwoMinutesAheadIsNoted) {
    ChildResult skewed = runAhead(120, false);
    // The port scan passes because the translated answers appear to come from the controller
    // itself, so the skew is the one thing that the program notices.
    EXPECT_THAT(skewed.out, HasSubstr(header("ADPORT", "Port scan of DC dc1.vexolab.test " + lab().dcIp(), "Pass")));
    expectTimes(skewed.out,
                header("TIME", "Check clock synchronization", "Note") +
                    "         : This system's clock will be synchronized with AD when you join.\n",
                120);
}

TEST_F(SkewedClockRun, TwoMinutesAheadWithLocalNtpFails) {
    // The skew is the same as in the case before. The server on the client's own port 123 alone
    // turns the note into a failure: a clock that is kept by NTP and still disagrees will not be
    // put right by joining.
    ChildResult skewed = runAhead(120, true);
    expectTimes(skewed.out,
                header("TIME", "Check clock synchronization", "Failed") +
                    "         : This system seems to be running NTP but its clock does not\n"
                    "         : agree with AD.\n",
                120);
    EXPECT_EQ(skewed.status, 3);
}

TEST_F(SkewedClockRun, LessThanAMinuteAheadPasses) {
    // The wait for the controller's answer adds to the measured difference, so 55 leaves about 5
    // seconds before the minute is reached.
    ChildResult skewed = runAhead(55, false);
    EXPECT_THAT(skewed.out, HasSubstr(header("TIME", "Check clock synchronization", "Pass")));
    EXPECT_EQ(skewed.status, 2);
}

TEST_F(LabDcRun, NamedControllerOfAnotherDomain) {
    // dcz answers the LDAP ping and names another domain in its root DSE;
    // every other port of its address is closed.
    const std::string reply = lab().replyIps().at(3);
    ScratchDir dir("other-domain");
    // The answer to the LDAP ping carries the foreign domain but a host name below vexolab.test,
    // so the name given with -s fits the host while the domain does not.
    cldap::SamLogonEx blob;
    blob.forest = blob.domain = "other.test";
    blob.hostName = "dcz.vexolab.test";
    blob.nbDomain = "OTHER";
    blob.nbHostName = "DCZ";
    std::ofstream(dir.path() + "/ping.json") << fakedc::pingScenario(blob.bytes(), 0, false);
    std::ofstream(dir.path() + "/rootdse.json")
        << R"({"entries": [{"dn": "", "attributes": {"defaultNamingContext": ["DC=other,DC=test"],)"
           R"( "rootDomainNamingContext": ["DC=other,DC=test"], "dnsHostName": ["dcz.vexolab.test"],)"
           R"( "isGlobalCatalogReady": ["FALSE"]}}]})";
    // Both servers use port 389 of one address without a clash, because the ping comes over UDP
    // and the root DSE is read over TCP.
    Lab::Service ping(lab(), "reply", {"--id", "dczping", "--address", reply, "--port", "389", dir.path() + "/ping.json"});
    Lab::Service dse(lab(), "reply",
                     {"--ldap", "--id", "dczdse", "--address", reply, "--port", "389", dir.path() + "/rootdse.json"});
    ChildResult other = runWithDns2(dns2Records(lab(), "host-record=dcz.vexolab.test," + reply + "\n"),
                                    "nameserver " + lab().dns2Ip() + "\n",
                                    {"-V", "-s", "dcz.vexolab.test", "-t", "ad", "vexolab.test"});
    EXPECT_THAT(maskedLog(other.err), Contains("Using specified server dcz.vexolab.test"));
    EXPECT_THAT(other.out, HasSubstr(header("ADGC", "Check Global Catalog servers", "Note") +
                                     "         : Server is specified. GC check is skipped.\n"));
    // Closed ports alone gave the fakes of the clock cases a warning. Here the result is a
    // failure, because the controller that was named serves another domain, and the text below
    // says which one.
    EXPECT_THAT(other.out, HasSubstr(header("ADPORT", "Port scan of DC dcz.vexolab.test " + reply, "Failed") +
                                     "         : One or more ports failed to respond correctly. Either:\n"))
        << other.err;
    EXPECT_THAT(other.out, HasSubstr("         : Host dcz.vexolab.test is not a DC for the requested\n"
                                     "         : domain (vexolab.test), it thinks it is a DC\n"
                                     "         : for other.test.\n"
                                     "         : Check that the server name given in the '-s' option\n"
                                     "         : really is a Domain Controller for that domain.\n"));
    EXPECT_THAT(other.out, HasSubstr(header("DCUP", "Check for operational DCs in vexolab.test", "Failed")));
    EXPECT_EQ(other.status, 3);
}

}  // namespace
}  // namespace vexo::test
