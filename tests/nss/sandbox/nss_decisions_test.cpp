// Configuration that root does not control, set-user-ID callers, secrets in
// records, NIS markers and long lines in /etc/passwd, long shells, inherited
// descriptors, the caller's random numbers, hosts that exit or cancel a
// thread while lookups run, and what the module needs of its host.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/nss/fixture.h"
#include "tests/nss/line_shape.h"

using namespace nsstest;

namespace {

const char* const kRefused = "Error in parsing /etc/skaldrin/skaldrin.conf because of security reason.";

// Counts matches that do not overlap, since the search resumes behind the last match: "aa" occurs
// once in "aaa". The needle must not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The status word of each lookup the client reported, in order.
std::vector<std::string> statuses(const std::string& output)
{
    std::vector<std::string> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // "status=" has 7 characters. In "status=NOTFOUND errno=ENOENT" the blank is at 15, so 8
        // characters are taken from 7 on.
        if (line.rfind("status=", 0) == 0)
            out.push_back(line.substr(7, line.find(' ') - 7));
    }
    return out;
}

// Full paths of the trace files, in whatever order readdir gives. A directory that cannot be
// opened yields an empty list too, so an empty result does not show that the directory exists.
std::vector<std::string> traceFiles()
{
    std::vector<std::string> files;
    if (DIR* d = opendir("/var/skaldrin")) {
        while (struct dirent* e = readdir(d)) {
            if (std::string(e->d_name).rfind("cproperties.log.", 0) == 0)
                files.push_back(std::string("/var/skaldrin/") + e->d_name);
        }
        closedir(d);
    }
    return files;
}

// Googletest builds a new fixture object for each test, so a test starts with its own sandbox f. A
// missing build or daemon fails the test instead of skipping it, and the fatal failure in SetUp
// keeps the test body from running.
class Decisions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have32() || !have64() || !lrpc2test::PloverdStandIn::available())
            FAIL() << "missing from this build: both module builds and the stand-in daemon";
    }
    NssSandbox f;
};

TEST_F(Decisions, WorldWritableConfigurationIsIgnored)
{
    // The value must differ from the socket the daemon listens on by default: the lookup can then
    // reach the daemon only if this file was not obeyed.
    f.conf("ploverd.socket: other\n", 0666);
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_NE(daemon->requests().find("NSSGetPasswdDataByName2[\"alice\""), std::string::npos);
        std::string records = daemon->records();
        // One lookup must report the refusal once, not once per setting it reads.
        EXPECT_EQ(occurrences(records, kRefused), 1u) << records;
        EXPECT_NE(records.find(std::string("\t4\t")), std::string::npos);  // at ERROR
        EXPECT_NE(records.find("4. Hardlink count must be 1."), std::string::npos) << records;
    });
}

TEST_F(Decisions, SocketValueNamesOrPathsTheSocket)
{
    // A bare name is placed under /var/skaldrin, while a value that starts with a slash is used as
    // it stands.
    struct {
        std::string value;
        std::string socket;
    } rows[] = {{"other", "/var/skaldrin/other"}, {"/run/pl", "/run/pl"}};
    for (const auto& row : rows) {
        NssSandbox g;
        g.conf("ploverd.socket: " + row.value + "\nlog: DEBUG\n");
        g.run([&] {
            auto daemon = startDaemon(g, {}, row.socket);
            ASSERT_TRUE(daemon->ready());
            Output o = client32({"--direct", "getpwnam", "alice"});
            EXPECT_EQ(field(o.text, "pw_shell"), "/bin/qimex/bash") << o.text;
            EXPECT_NE(daemon->requests().find("NSSGetPasswdDataByName2[\"alice\""), std::string::npos);
            // The module's log records must follow the configured socket as well, not just its
            // lookups.
            EXPECT_NE(daemon->records().find("_nss_skaldrin_core_r"), std::string::npos);
            EXPECT_FALSE(fileExists("/var/skaldrin/audit"));
        });
    }
}

TEST_F(Decisions, SetUserIdCallersIgnoreTheEnvironment)
{
    // The 32-bit client runs under qemu here, which cannot honour the
    // set-user-ID bit; a set-user-ID copy of getent loads the same code.
    f.seed("/usr/local/bin/getent-suid", readFile("/usr/bin/getent"), 04755);
    f.run([&] {
        ASSERT_EQ(chmod("/usr/local/bin/getent-suid", 04755), 0);
        auto daemon = startDaemon(f);
        // The same variables go to both runs below. The set-user-ID copy must ask for plain
        // "alice" and write no trace file.
        std::vector<std::string> env = {"KIV_OVERRIDE_MODE=1", "PKW_PROPERTIES2_DEBUG=5"};
        Output o = run({"/usr/local/bin/getent-suid", "-s", "skaldrin", "passwd", "alice"}, env, 65534);
        EXPECT_EQ(o.status, 0) << o.text;
        std::string requests = daemon->requests();
        EXPECT_NE(requests.find("[\"alice\",False]"), std::string::npos) << requests;
        EXPECT_EQ(requests.find("alice@localhost"), std::string::npos);
        EXPECT_TRUE(traceFiles().empty());

        // The counterpart without the set-user-ID bit: here the variables do take effect, giving
        // "alice@localhost" and one trace file. Without it, the checks above would also pass if
        // the variables never did anything.
        Output plain = run({"/usr/bin/getent", "-s", "skaldrin", "passwd", "alice"}, env);
        EXPECT_NE(daemon->requests().find("[\"alice@localhost\",False]"), std::string::npos);
        std::vector<std::string> files = traceFiles();
        ASSERT_EQ(files.size(), 1u);
        struct stat st;
        ASSERT_EQ(stat(files[0].c_str(), &st), 0);
        // The mask drops the file type bits from st_mode. Nobody but the owner may read or write
        // the trace.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::istringstream lines(readFile(files[0]));
        std::string line;
        size_t count = 0;
        while (std::getline(lines, line)) {
            if (line.empty() || line.find(" : ") == std::string::npos)
                continue;  // the rest of a record that carried a newline
            ++count;
            EXPECT_TRUE(isTraceLine(line)) << line;
        }
        // Guards against a trace file in which no line was long enough to be checked.
        EXPECT_GT(count, 0u);
    });
}

TEST_F(Decisions, NoPasswordInAnyRecord)
{
    f.conf("log: TRACE\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        // The uid of the second user takes the lookup through getpwuid, so both entry points are
        // covered. The sandbox needs at least two users for this.
        Output o = client32({"--direct", "getpwnam", "alice", "getpwuid", std::to_string(f.users()[1].uid)});
        // The caller still gets the real password field; it is hidden in the records alone.
        EXPECT_EQ(field(o.text, "pw_passwd"), f.alice().passwd) << o.text;
        std::string records = daemon->records();
        EXPECT_NE(records.find("zq nss: pw_name: alice pw_passwd: (hidden), "), std::string::npos) << records;
        for (const User& u : f.users()) {
            // The users need non-empty password fields, because an empty string is found in any
            // text.
            EXPECT_EQ(records.find(u.passwd), std::string::npos) << u.passwd;
            EXPECT_EQ(daemon->requests().find(u.passwd), std::string::npos) << u.passwd;
        }
    });
}

TEST_F(Decisions, NoPasswordInTheEmergencyLogOrSyslog)
{
    f.conf("log: TRACE\nauditlevel.logdest: file /var/log/skaldrin_client.log\n");
    f.seed("/var/log/skaldrin_client.log", "");
    f.run([&] {
        // The daemon drops the connection in the middle of a reply, which makes the module fall
        // back to the log file. The search for "Failed to send log message" proves that it did, so
        // that the missing passwords mean something.
        auto daemon = startDaemon(f, {"--close-mid-reply"});
        client32({"--direct", "getpwnam", "alice"});
        std::string emergency = readFile("/var/log/skaldrin_client.log");
        EXPECT_NE(emergency.find("Failed to send log message"), std::string::npos) << emergency;
        for (const User& u : f.users())
            EXPECT_EQ(emergency.find(u.passwd), std::string::npos);
    });
    // The second half needs no daemon: the entry comes from the local passwd file and the log goes
    // to syslog, whose datagrams are collected while the client runs.
    NssSandbox g;
    g.conf("log: TRACE\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    g.passwd("alice:secretlocalpw:7:7::/home/alice:/bin/bash\n");
    g.run([&] {
        std::vector<std::string> datagrams;
        Output o = whileCollectingSyslog([] { return client32({"--direct", "getpwnam", "alice"}); }, datagrams);
        EXPECT_EQ(field(o.text, "pw_passwd"), "secretlocalpw") << o.text;
        for (const std::string& d : datagrams)
            EXPECT_EQ(d.find("secretlocalpw"), std::string::npos) << d;
        // With no datagrams the loop above would check nothing.
        EXPECT_GT(datagrams.size(), 0u);
    });
}

TEST_F(Decisions, NisMarkersAreNotEntries)
{
    f.passwd("");
    // Markers with ids too ("+::0:0:::", as older systems wrote them), which
    // would parse as entries if the markers were not refused as such.
    f.seed("/etc/passwd", "+::::::\n+::0:0:::\n-bob::::::\n-bob:x:77:77:::\nbob:x:77:77::/home/bob:/bin/bash\n");
    f.conf("nss.alt.zone.auditlevel: no_audit\n");
    f.run([&] {
        // The only line with uid 0 in this file is the "+" marker, so finding uid 0 would mean
        // that the marker was taken for an entry. "-bob" is safe from the client's option parsing,
        // which stops at the first word without "--".
        Output o = client32({"--direct", "getpwuid", "0", "getpwnam", "+", "getpwnam", "-bob", "getpwnam", "bob"});
        // Both searches must stop at the same place, which makes the first answer, the one for uid
        // 0, NOTFOUND with ENOENT.
        EXPECT_EQ(o.text.find("status=NOTFOUND errno=ENOENT"), o.text.find("status="));
        EXPECT_EQ(statuses(o.text), (std::vector<std::string>{"NOTFOUND", "NOTFOUND", "NOTFOUND", "SUCCESS"}))
            << o.text;
        size_t notFound = 0;
        for (size_t at = o.text.find("status=NOTFOUND errno=ENOENT"); at != std::string::npos;
             at = o.text.find("status=NOTFOUND errno=ENOENT", at + 1))
            ++notFound;
        EXPECT_EQ(notFound, 3u) << o.text;
        // Just one lookup succeeds, so these fields can come from no other entry than the real
        // bob.
        EXPECT_EQ(field(o.text, "pw_name"), "bob");
        EXPECT_EQ(field(o.text, "pw_uid"), "77");
    });
}

TEST_F(Decisions, TailOfALongLineIsNoEntry)
{
    // A uid-0 entry after padding that ends at or around byte 1024, where the
    // module's 1024-byte line buffer (1023 characters and a NUL) is full: a
    // reader that went on after a full buffer would find an entry named by
    // whatever stands from byte 1023 on.
    for (size_t at : {1022u, 1023u, 1024u}) {
        SCOPED_TRACE("entry at byte " + std::to_string(at));
        // "pad:x:1:1:" is 10 characters long, so at - 10 letters of padding put "evil" exactly at
        // byte `at`.
        const std::string line = "pad:x:1:1:" + std::string(at - 10, 'g') + "evil:x:0:0::/:/bin/sh\n";
        ASSERT_EQ(line.find("evil"), at);
        ASSERT_EQ(line.substr(at), "evil:x:0:0::/:/bin/sh\n");
        // The name a reader would see if it resumed at byte 1023: "vil" for an entry at 1022,
        // "evil" at 1023 and "gevil" at 1024, where one padding letter is left over.
        const std::string tailName = line.substr(1023, line.find(':', 1023) - 1023);
        NssSandbox g;
        g.passwd(line);
        g.conf("nss.alt.zone.auditlevel: no_audit\n");
        g.run([&] {
            // root must still be found, which shows that the long line does not spoil lookups of
            // other entries.
            Output o = client32({"--direct", "getpwnam", "evil", "getpwnam", tailName, "getpwnam", "root"});
            EXPECT_EQ(statuses(o.text), (std::vector<std::string>{"NOTFOUND", "NOTFOUND", "SUCCESS"})) << o.text;
            EXPECT_EQ(o.text.find("pw_name=evil"), std::string::npos) << o.text;
            EXPECT_EQ(o.text.find("pw_name=" + tailName + "\n"), std::string::npos) << o.text;
            EXPECT_NE(o.text.find("pw_name=root"), std::string::npos) << o.text;
            for (const std::string& name : {std::string("evil"), tailName}) {
                Output e = run({"/usr/bin/getent", "-s", "skaldrin", "passwd", name});
                EXPECT_EQ(e.text, "") << name;
            }
        });
    }
}

TEST_F(Decisions, OverlongDaemonShellIsUnavailable)
{
    // A shell of 5000 characters, longer than the client's default buffer of 4096 bytes. The
    // answer must still be UNAVAIL with EIO, not TRYAGAIN with ERANGE, on which callers commonly
    // retry with a larger buffer.
    f.users().front().shell = "/" + std::string(4999, 's');
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "UNAVAIL") << o.text;
        EXPECT_EQ(field(o.text, "errno"), "EIO");
    });
}

TEST_F(Decisions, ChildrenInheritNoModuleDescriptor)
{
    f.conf("log: DEBUG\nauditlevel.logdest: file /var/log/skaldrin_client.log\n");
    f.seed("/var/log/skaldrin_client.log", "");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        // The client replaces itself with a shell after its lookups, so a descriptor the module
        // opened without close-on-exec would show up in the shell's listing.
        Output o = client32({"--direct", "--exec-fds", "getpwnam", "alice", "getpwuid", "5"},
                            {"PKW_PROPERTIES2_DEBUG=5"});
        size_t at = o.text.find("inherited:");
        ASSERT_NE(at, std::string::npos) << o.text;
        // The end marker shows that the listing is complete; a cut-off list could hide a
        // descriptor.
        ASSERT_NE(o.text.find("end-of-fds", at), std::string::npos) << o.text;
        std::string list = o.text.substr(at);
        EXPECT_EQ(list.find("skaldrin"), std::string::npos) << list;
        EXPECT_EQ(list.find("cproperties"), std::string::npos) << list;
        EXPECT_EQ(list.find("socket:"), std::string::npos) << list;
        // The trace file and the log file were both written, so the module did open descriptors
        // that could have leaked.
        EXPECT_FALSE(traceFiles().empty());
        EXPECT_NE(readFile("/var/log/skaldrin_client.log").find("DEBUG: "), std::string::npos);
    });
}

// The line of `output` that begins with `label`, without it.
std::string lineAfter(const std::string& output, const std::string& label)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(label, 0) == 0)
            return line.substr(label.size());
    }
    // Matches no expected answer, so a host that died before printing its first line counts as a
    // failure.
    return "<missing>";
}

// One combination of build and ignore list. `ignored` decides both what the list ends with and
// which answer the lookups must give.
struct ExitRow {
    const char* name;
    Build build;
    bool ignored;  // the host ends the ignore list
};

// A host whose threads look users up while its main thread calls exit(0)
// ends with status 0 every time, and every lookup answers as the first
// did, however late in the exit it runs. A long ignore list keeps the
// threads inside the module's lists for most of their time.
TEST_F(Decisions, ExitWhileLookupsRunEndsCleanly)
{
    f.passwd("alice:x:5:5:Alice Local:/home/alice:/bin/bash\n");
    std::string programs;
    for (int i = 0; i < 3000; ++i)
        programs += "prog" + std::to_string(i) + "\n";
    for (const ExitRow& row : {ExitRow{"32-bit, ignored host", Build::I386, true},
                               ExitRow{"32-bit, answered host", Build::I386, false},
                               ExitRow{"64-bit, ignored host", Build::X86_64, true},
                               ExitRow{"64-bit, answered host", Build::X86_64, false}}) {
        SCOPED_TRACE(row.name);
        // Both host names are appended whichever build runs, so the list does not depend on the
        // row's build.
        f.seed("/etc/skaldrin/ignored.list", programs + (row.ignored ? "nss_host32\nnss_host64\n" : ""));
        f.conf("nss.alt.zone.auditlevel: no_audit\nnss.program.ignore: file:/etc/skaldrin/ignored.list\n");
        f.run([&] {
            // The host presets its error variable to -1, so errno=0 shows that the module set it,
            // even when it ignores the program.
            const std::string answer = row.ignored ? "status=NOTFOUND errno=0" : "status=SUCCESS errno=0";
            int failures = 0;
            // The outcome depends on timing, hence 25 runs of 4 threads with 20 ms before the
            // exit. Three failures end the loop early, and the 20-second limit turns a hang into a
            // failure.
            for (int i = 0; i < 25 && failures < 3; ++i) {
                Output o = host(row.build, {"exit", "4", "20", "alice"}, {}, std::chrono::seconds(20));
                bool ok = !o.timedOut && o.status == 0 && lineAfter(o.text, "first ") == answer &&
                          o.text.find("changed ") == std::string::npos;
                if (!ok)
                    ++failures;
                EXPECT_TRUE(ok) << "run " << i << ": status " << o.status << "\n" << o.text;
            }
        });
    }
}

// A thread cancelled while its lookup waits for the daemon leaves no
// descriptor behind: the cancel acts once the lookup has returned.
TEST_F(Decisions, CancelledLookupLeavesNoDescriptor)
{
    for (Build build : {Build::I386, Build::X86_64}) {
        SCOPED_TRACE(buildName(build));
        f.run([&] {
            auto daemon = startDaemon(f, {"--delay", "1"});
            ASSERT_TRUE(daemon->ready());
            Output o = host(build, {"cancel", "300", "alice"}, {}, std::chrono::seconds(30));
            EXPECT_EQ(o.status, 0) << o.text;
            // The host's thread calls pthread_testcancel after its lookup, so a cancel that stayed
            // pending during the lookup still takes effect there and gives 1.
            EXPECT_EQ(field(o.text, "cancelled"), "1") << o.text;
            // Both counts include the directory stream's own descriptor and the "." and ".."
            // entries, so their equality matters and not their size.
            EXPECT_EQ(field(o.text, "descriptors_after"), field(o.text, "descriptors_before")) << o.text;
        });
    }
}

// Both builds of the module need libc alone, and neither claims the
// host's static TLS (a later dlopen of another library could fail for it).
TEST_F(Decisions, ModuleNeedsLibcAloneAndNoStaticTls)
{
    for (const std::string& module : {std::string(NSS_I386_DIR) + "/nss/libnss_skaldrin32.so", std::string(NSS_MODULE64)}) {
        SCOPED_TRACE(module);
        Output o = run({"/usr/bin/readelf", "-d", module});
        ASSERT_EQ(o.status, 0) << o.text;
        // Exactly one dependency, and the next check says that it is libc.
        EXPECT_EQ(occurrences(o.text, "(NEEDED)"), 1u) << o.text;
        EXPECT_NE(o.text.find("Shared library: [libc.so.6]"), std::string::npos) << o.text;
        EXPECT_EQ(o.text.find("STATIC_TLS"), std::string::npos) << o.text;
    }
}

TEST_F(Decisions, LookupsLeaveTheCallersRandomNumbersAlone)
{
    f.run([&] {
        auto daemon = startDaemon(f);
        // No lookup is given here, so this run prints the plain sequence for seed 7. A module that
        // drew from random() or reseeded it would shift the numbers of the second run.
        Output without = client32({"--srandom", "7"});
        Output with = client32({"--srandom", "7", "getpwnam", "alice", "getpwuid", std::to_string(f.alice().uid)});
        // The random line is the last thing the client prints without --exec-fds, so the text from
        // here to the end is just the ten values.
        std::string a = without.text.substr(without.text.find("random:"));
        std::string b = with.text.substr(with.text.find("random:"));
        EXPECT_EQ(a, b);
        // Equal numbers prove nothing unless the lookup really ran.
        EXPECT_NE(with.text.find("pw_name=alice"), std::string::npos) << with.text;
    });
}

}  // namespace
