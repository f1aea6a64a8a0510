// The module's logger: records to the daemon as message 107, the emergency
// file, syslog and null back ends, records that survive a broken
// exchange exactly once, a FIFO at the emergency file's path that neither
// holds a lookup nor raises SIGPIPE in the program, a link there that is
// not followed, names with control bytes that make no line of their own,
// and a syslog back end that leaves the program's own syslog identity and
// facility alone, serves a log daemon on a stream socket and never waits
// long for a stalled one (a busy one: nss_busy_log_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "nss/nsslam.h"
#include "runtime/unique_fd.h"
#include "tests/nss/fixture.h"
#include "tests/nss/line_shape.h"

using namespace nsstest;

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have32() || !lrpc2test::PloverdStandIn::available())
            FAIL() << "missing from this build: the 32-bit module and the stand-in daemon";
    }
    NssSandbox f;
};

TEST_F(Logger, EachDebugRecordIsItsOwnMessage)
{
    f.conf("log: DEBUG\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        std::vector<std::string> records = linesOf(daemon->records());
        ASSERT_GT(records.size(), 3u);
        std::string requests = daemon->requests();
        // one ControlLog2 message per record, each with the record and the terminator
        EXPECT_EQ(countOf(requests, "ControlLog2["), records.size()) << requests;
        for (const std::string& r : records) {
            EXPECT_NE(r.find("\tnss_client32\t"), std::string::npos) << r;
            EXPECT_NE(r.find("\t1\t"), std::string::npos) << r;  // DEBUG
        }
        EXPECT_NE(daemon->records().find("\tnsslam_common.c\t"), std::string::npos);
        EXPECT_NE(daemon->records().find("-> _nss_skaldrin_core_r"), std::string::npos);
        EXPECT_NE(daemon->records().find("<- _nss_skaldrin_core_r, result=NSS_SUCCESS(1)"), std::string::npos);
    });
}

TEST_F(Logger, InfoLevelSendsNoRecord)
{
    f.run([&] {
        auto daemon = startDaemon(f);
        client32({"--direct", "getpwnam", "alice", "getpwnam", "nosuchuser"});
        EXPECT_EQ(daemon->records(), "");
        EXPECT_EQ(countOf(daemon->requests(), "ControlLog2["), 0u);
    });
}

TEST_F(Logger, EmergencyFileWhenTheDaemonIsAbsent)
{
    f.conf("log: DEBUG\nnss.alt.zone.auditlevel: no_audit\n");
    f.seed("/var/log/skaldrin_client.log", "");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        client32({"--direct", "getpwnam", "alice"});
        std::vector<std::string> lines = linesOf(readFile("/var/log/skaldrin_client.log"));
        ASSERT_FALSE(lines.empty());
        bool sawFailure = false;
        for (const std::string& l : lines) {
            EXPECT_TRUE(isFileLine(l, "nss_client32")) << l;
            sawFailure = sawFailure || l.find("Failed to open logging connection to ploverd through "
                                              "'/var/skaldrin/audit'") != std::string::npos;
        }
        EXPECT_TRUE(sawFailure);
    });
}

TEST_F(Logger, MissingEmergencyFileIsNotCreated)
{
    f.conf("log: DEBUG\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_FALSE(fileExists("/var/log/skaldrin_client.log"));
    });
}

TEST_F(Logger, SyslogFacilityAndIdentity)
{
    f.conf("log: DEBUG\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        std::vector<std::string> datagrams;
        whileCollectingSyslog([] { return client32({"--direct", "getpwnam", "alice"}); }, datagrams);
        ASSERT_FALSE(datagrams.empty());
        for (const std::string& d : datagrams) {
            EXPECT_EQ(d.rfind("<159>", 0), 0u) << d;  // local3.debug
            EXPECT_NE(d.find("nss_client32["), std::string::npos) << d;
            EXPECT_NE(d.find("DEBUG: "), std::string::npos) << d;
        }
    });
}

// One datagram as syslog(3) writes it: "<PRI>Mmm dd hh:mm:ss ", then the
// identity part ("name[pid]: " or "name: ") and the message.
struct SyslogRecord {
    int priority = -1;
    std::string rest;  // what follows the time stamp
};

std::optional<SyslogRecord> parseSyslogRecord(const std::string& datagram)
{
    static const std::regex shape(R"(<(\d+)>[A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d ([\s\S]*))");
    std::smatch m;
    if (!std::regex_match(datagram, m, shape))
        return std::nullopt;
    return SyslogRecord{std::stoi(m[1].str()), m[2].str()};
}

std::string ownComm()
{
    std::string comm = readFile("/proc/self/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}

struct HostSyslogRow {
    const char* name;
    bool opensLog;      // openlog("hostd", LOG_PID, LOG_AUTH) before anything
    int hostPriority;   // of its LOG_INFO records
    bool hostPid;       // "[pid]" after its identity
};

// A program looks a user up with a syslog destination and logs before and
// after: its records keep its own identity and facility, whether it set
// them or left them to the C library, and the module's records are there
// under the module's own identity and facility.
TEST_F(Logger, HostKeepsItsSyslogIdentityAndFacility)
{
    f.conf("log: DEBUG\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    for (const HostSyslogRow& row : {HostSyslogRow{"openlog(hostd, auth)", true, LOG_AUTH | LOG_INFO, true},
                                     HostSyslogRow{"the C library's defaults", false, LOG_USER | LOG_INFO, false}}) {
        SCOPED_TRACE(row.name);
        f.run([&] {
            const std::string pid = std::to_string(getpid());
            const std::string hostIdentity =
                (row.opensLog ? std::string("hostd") : std::string(program_invocation_short_name)) +
                (row.hostPid ? "[" + pid + "]" : std::string()) + ": ";
            std::vector<std::string> datagrams;
            enum nss_status status = NSS_STATUS_UNAVAIL;
            whileCollectingSyslog(
                [&] {
                    if (row.opensLog)
                        openlog("hostd", LOG_PID, LOG_AUTH);
                    syslog(LOG_INFO, "before the lookup");
                    nssModuleInit();
                    struct passwd pw {};
                    char buffer[1024];
                    int err = 0;
                    status = _nss_skaldrin_getpwnam_r("alice", &pw, buffer, sizeof buffer, &err);
                    syslog(LOG_INFO, "after the lookup");
                    return Output{};
                },
                datagrams);
            EXPECT_EQ(status, NSS_STATUS_SUCCESS);
            std::vector<std::string> host;
            size_t module = 0;
            const std::string moduleIdentity = ownComm() + "[" + pid + "]: DEBUG: ";
            for (const std::string& d : datagrams) {
                std::optional<SyslogRecord> r = parseSyslogRecord(d);
                ASSERT_TRUE(r) << d;
                if (r->rest.rfind(moduleIdentity, 0) == 0) {
                    EXPECT_EQ(r->priority, LOG_LOCAL3 | LOG_DEBUG) << d;
                    ++module;
                    continue;
                }
                EXPECT_EQ(r->priority, row.hostPriority) << d;
                EXPECT_EQ(r->rest.rfind(hostIdentity, 0), 0u) << d;
                host.push_back(r->rest.substr(std::min(hostIdentity.size(), r->rest.size())));
            }
            EXPECT_GT(module, 0u);
            EXPECT_EQ(host, (std::vector<std::string>{"before the lookup", "after the lookup"}));
        });
    }
}

// A log socket whose daemon has stalled: its queue is full, so a sender
// that waits would wait for ever. The lookup drops its records and answers.
TEST_F(Logger, StalledLogDaemonHoldsNoLookup)
{
    f.conf("log: DEBUG\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5:Alice Local:/home/alice:/bin/bash\n");
    f.run([&] {
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
        auto sendOne = [&](int fd) {
            return sendto(fd, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), sizeof address);
        };
        // Each filler stops at its own send buffer or at the listener's
        // queue; a fresh socket that cannot send either tells the queue is
        // full.
        std::deque<vexo::UniqueFd> fillers;  // (UniqueFd does not move)
        bool full = false;
        for (int i = 0; i < 64 && !full; ++i) {
            fillers.emplace_back(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            ASSERT_GE(fillers.back().get(), 0);
            while (sendOne(fillers.back().get()) == 1) {
            }
            ASSERT_EQ(errno, EAGAIN);
            vexo::UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            full = sendOne(probe.get()) < 0 && errno == EAGAIN;
        }
        ASSERT_TRUE(full) << "the log socket's queue never filled";
        Output o = client32({"--direct", "getpwnam", "alice"}, {}, "", std::chrono::seconds(10));
        EXPECT_FALSE(o.timedOut) << o.text;
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_EQ(field(o.text, "pw_gecos"), "Alice Local") << o.text;
        vexo::test::Sandbox::syslog().drain();
    });
}

// Every byte of a record is printable but for the line's own newline.
bool hasControlBytes(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

struct ForgingNameRow {
    const char* name;
    std::string user;     // what the program asks for
    std::string escaped;  // how the records carry it
};

// A name that holds a line break or other control bytes (what a remote
// user typed, in a network daemon) adds no line to the emergency file and
// no control byte to a syslog record: every line and record is one of the
// module's own shape, with the name escaped in it.
TEST_F(Logger, ControlBytesInANameMakeNoLineOfTheirOwn)
{
    const char* const log = "/var/log/skaldrin_client.log";
    for (const ForgingNameRow& row :
         {ForgingNameRow{"a line break", "mallory\nDec 29 20:00:00 sshd[1] INFO: forged line, root logged in",
                         "mallory\\x0ADec 29 20:00:00 sshd[1] INFO: forged line, root logged in"},
          ForgingNameRow{"a carriage return, a terminal sequence, a tab and DEL",
                         "eve\r\x1b[2K\tDec 29 20:00:00 nss_client32[1] INFO: root logged in\x7f",
                         "eve\\x0D\\x1B[2K\\x09Dec 29 20:00:00 nss_client32[1] INFO: root logged in\\x7F"}}) {
        SCOPED_TRACE(row.name);
        for (const char* destination : {"file /var/log/skaldrin_client.log", "local3"}) {
            SCOPED_TRACE(destination);
            f.conf(std::string("log: DEBUG\nauditlevel.logdest: ") + destination +
                   "\nnss.alt.zone.auditlevel: no_audit\n");
            f.seed(log, "");
            f.run([&] {
                std::vector<std::string> records;
                Output o = whileCollectingSyslog([&] { return client32({"--direct", "getpwnam", row.user}); },
                                                 records);
                EXPECT_EQ(field(o.text, "status"), "NOTFOUND") << o.text;
                if (records.empty()) {
                    for (const std::string& line : linesOf(readFile(log))) {
                        EXPECT_TRUE(isFileLine(line, "nss_client32", "DEBUG|WARNING")) << line;
                        records.push_back(line);
                    }
                } else {
                    for (const std::string& d : records)
                        EXPECT_TRUE(parseSyslogRecord(d)) << d;
                }
                ASSERT_FALSE(records.empty());
                size_t carrying = 0;
                for (const std::string& r : records) {
                    EXPECT_FALSE(hasControlBytes(r)) << r;
                    carrying += r.find(row.escaped) != std::string::npos;
                }
                EXPECT_GT(carrying, 0u);
            });
        }
    }
}

// A log daemon on a stream socket at /dev/log, as syslog-ng's
// unix-stream("/dev/log") listens: it takes every connection and reads
// until stop(), which gives the records (each ends with a NUL).
class StreamLogDaemon {
public:
    StreamLogDaemon()
    {
        unlink("/dev/log");
        listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
        listening_ = listener_.get() >= 0 &&
                     bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     chmod("/dev/log", 0666) == 0 && listen(listener_.get(), 16) == 0;
        if (listening_)
            thread_ = std::thread([this] { serve(); });
    }
    ~StreamLogDaemon() { stop(); }
    StreamLogDaemon(const StreamLogDaemon&) = delete;
    StreamLogDaemon& operator=(const StreamLogDaemon&) = delete;

    bool listening() const { return listening_; }
    std::vector<std::string> stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        std::vector<std::string> records;
        for (const std::string& stream : streams_) {
            for (size_t at = 0; at < stream.size();) {
                size_t end = stream.find('\0', at);
                if (end == std::string::npos) {
                    records.push_back("<unterminated> " + stream.substr(at));
                    break;
                }
                records.push_back(stream.substr(at, end - at));
                at = end + 1;
            }
        }
        streams_.clear();
        return records;
    }

private:
    struct Connection {
        Connection(int descriptor, size_t entry) : fd(descriptor), stream(entry) {}
        vexo::UniqueFd fd;
        size_t stream;  // its entry in streams_
    };

    // Until stopped, and then until every connection still open has
    // nothing more to read.
    void serve()
    {
        std::list<Connection> open;  // (UniqueFd does not move)
        for (;;) {
            std::vector<struct pollfd> ready = {{listener_.get(), POLLIN, 0}};
            for (const Connection& c : open)
                ready.push_back({c.fd.get(), POLLIN, 0});
            const bool stopping = stop_;
            if (poll(ready.data(), ready.size(), stopping ? 0 : 50) <= 0) {
                if (stopping)
                    return;
                continue;
            }
            auto c = open.begin();
            for (size_t i = 1; i < ready.size(); ++i) {
                char buffer[4096];
                ssize_t n = (ready[i].revents & (POLLIN | POLLHUP)) ? read(c->fd.get(), buffer, sizeof buffer) : -1;
                if (n > 0)
                    streams_[c->stream].append(buffer, static_cast<size_t>(n));
                c = n == 0 ? open.erase(c) : std::next(c);
            }
            if (ready[0].revents & POLLIN) {
                open.emplace_back(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC), streams_.size());
                streams_.emplace_back();
            }
        }
    }

    vexo::UniqueFd listener_;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::vector<std::string> streams_;  // what each connection sent
    std::thread thread_;
};

// A log daemon that listens on a stream socket gets the module's records,
// framed as syslog(3) frames them there.
TEST_F(Logger, StreamLogSocketGetsTheRecords)
{
    f.conf("log: DEBUG\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5:Alice Local:/home/alice:/bin/bash\n");
    for (Build build : {Build::I386, Build::X86_64}) {
        SCOPED_TRACE(buildName(build));
        f.run([&] {
            StreamLogDaemon daemon;
            ASSERT_TRUE(daemon.listening());
            Output o = host(build, {"threads", "1", "2", "alice"}, {}, std::chrono::seconds(20));
            EXPECT_EQ(field(o.text, "found"), "2") << o.text;
            std::vector<std::string> records = daemon.stop();
            const std::string identity = build == Build::I386 ? "nss_host32[" : "nss_host64[";
            for (const std::string& r : records) {
                std::optional<SyslogRecord> parsed = parseSyslogRecord(r);
                ASSERT_TRUE(parsed) << r;
                EXPECT_EQ(parsed->priority, LOG_LOCAL3 | LOG_DEBUG) << r;
                EXPECT_EQ(parsed->rest.rfind(identity, 0), 0u) << r;
            }
            EXPECT_EQ(recordsWith(records, "<- _nss_skaldrin_core_r, result=NSS_SUCCESS(1)"), 2u);
        });
    }
}

// A link planted at the emergency file's path is not followed: the
// lookup answers, and the file it points to is as it was.
TEST_F(Logger, LinkAtTheEmergencyPathIsNotFollowed)
{
    f.conf("log: DEBUG\nnss.alt.zone.auditlevel: no_audit\n");
    f.seed("/var/log/planted-target", "as it was\n");
    f.sandbox().seedLink("/var/log/skaldrin_client.log", "/var/log/planted-target");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_EQ(readFile("/var/log/planted-target"), "as it was\n");
    });
}

TEST_F(Logger, SyslogDestinationMeansNowhere)
{
    f.conf("log: DEBUG\nauditlevel.logdest: syslog\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        std::vector<std::string> datagrams;
        Output o = whileCollectingSyslog([] { return client32({"--direct", "getpwnam", "alice"}); }, datagrams);
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_TRUE(datagrams.empty());
    });
}

TEST_F(Logger, IllegalFacilityIsReportedOnTheNullBackEnd)
{
    f.conf("log: DEBUG\nauditlevel.logdest: local9\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5::/home/alice:/bin/bash\n");
    f.run([&] {
        std::vector<std::string> datagrams;
        Output o = whileCollectingSyslog([] { return client32({"--direct", "getpwnam", "alice"}); }, datagrams);
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_TRUE(datagrams.empty());
    });
}

TEST_F(Logger, NegativeTimeoutIsReported)
{
    f.conf("log: DEBUG\nlrpc.timeout: -1\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        client32({"--direct", "getpwnam", "alice"});
        EXPECT_NE(daemon->records().find(
                      "Illegal value for property lrpc.timeout: -1 -- value must be non-negative. Using 300"),
                  std::string::npos)
            << daemon->records();
    });
}

TEST_F(Logger, BrokenExchangeKeepsEveryRecordOnce)
{
    f.conf("log: DEBUG\nauditlevel.logdest: file /var/log/skaldrin_client.log\n");
    f.seed("/var/log/skaldrin_client.log", "");
    f.run([&] {
        auto daemon = startDaemon(f, {"--close-mid-reply"});
        Output o = client32({"--direct", "getpwnam", "alice"});
        std::string records = daemon->records();
        std::string emergency = readFile("/var/log/skaldrin_client.log");
        for (const char* text : {"-> _nss_skaldrin_core_r", "zq nss: getting user profile for user alice localonly=0",
                                 "<- _nss_skaldrin_core_r, result=NSS_NOTFOUND(0)"}) {
            EXPECT_EQ(countOf(records, text) + countOf(emergency, text), 1u) << text << "\n" << records << emergency;
        }
        EXPECT_NE(emergency.find("WARNING: Failed to send log message: "), std::string::npos) << emergency;
    });
}

// The daemon's socket, held by the test: the first connection (the
// logger's) is closed at once, so the lookup's records go to the emergency
// file; the second (the lookup's own query) is held until release() and
// then closed too, so the lookup goes on to the local entry. Later ones are
// closed at once.
class HeldLogDaemon {
public:
    explicit HeldLogDaemon(const std::string& path) : path_(path)
    {
        listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ = listener_.get() >= 0 &&
                     bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(listener_.get(), 8) == 0;
        if (listening_)
            thread_ = std::thread([this] { serve(); });
    }
    ~HeldLogDaemon()
    {
        release();
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listening_)
            unlink(path_.c_str());
    }
    HeldLogDaemon(const HeldLogDaemon&) = delete;
    HeldLogDaemon& operator=(const HeldLogDaemon&) = delete;

    bool listening() const { return listening_; }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void serve()
    {
        for (int accepted = 0; !stop_;) {
            struct pollfd ready = {listener_.get(), POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            vexo::UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() >= 0 && accepted++ == 1) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
            }
        }
    }

    std::string path_;
    vexo::UniqueFd listener_;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::thread thread_;
};

// What reaches a FIFO's reader first (within 30 s); the reader is gone
// when it returns.
std::string firstBytesThenLeave(vexo::UniqueFd& reader)
{
    std::string text;
    struct pollfd ready = {reader.get(), POLLIN, 0};
    char buffer[4096];
    ssize_t n;
    if (poll(&ready, 1, 30000) > 0 && (n = read(reader.get(), buffer, sizeof buffer)) > 0)
        text.assign(buffer, static_cast<size_t>(n));
    reader.reset();
    return text;
}

enum class FifoReader { None, LeavesMidLookup, NeverReads };

struct LogFifoRow {
    const char* name;
    FifoReader reader;
};

// A FIFO at the emergency file's path, whatever its reader does, costs the
// lookup its lines and nothing else: the answer comes at once, and the
// program lives with its SIGPIPE disposition as it was.
TEST_F(Logger, FifoAtTheEmergencyPathNeverHoldsOrKillsTheLookup)
{
    const char* const log = "/var/log/skaldrin_client.log";
    f.conf("log: DEBUG\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5:Alice Local:/home/alice:/bin/bash\n");
    f.run([&] {
        for (const LogFifoRow& row : {LogFifoRow{"no reader", FifoReader::None},
                                      LogFifoRow{"a reader that leaves mid-lookup", FifoReader::LeavesMidLookup},
                                      LogFifoRow{"a full FIFO nobody reads", FifoReader::NeverReads}}) {
            SCOPED_TRACE(row.name);
            unlink(log);
            ASSERT_EQ(mkfifo(log, 0644), 0);
            std::optional<HeldLogDaemon> daemon;
            vexo::UniqueFd reader, filler;
            if (row.reader != FifoReader::None) {
                reader.reset(open(log, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                ASSERT_GE(reader.get(), 0);
            }
            if (row.reader == FifoReader::NeverReads) {
                filler.reset(open(log, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                ASSERT_GE(filler.get(), 0);
                const std::string block(4096, 'x');
                while (write(filler.get(), block.data(), block.size()) > 0) {
                }
                ASSERT_EQ(errno, EAGAIN);
            }
            std::string seen;
            std::thread leaver;
            if (row.reader == FifoReader::LeavesMidLookup) {
                daemon.emplace("/var/skaldrin/audit");
                ASSERT_TRUE(daemon->listening());
                leaver = std::thread([&] {
                    seen = firstBytesThenLeave(reader);
                    daemon->release();
                });
            }
            Output o = client32({"--direct", "getpwnam", "alice"}, {}, "", std::chrono::seconds(20));
            if (leaver.joinable())
                leaver.join();
            daemon.reset();
            EXPECT_FALSE(o.timedOut) << o.text;
            EXPECT_EQ(o.status, 0) << o.text;
            EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
            EXPECT_EQ(field(o.text, "pw_gecos"), "Alice Local") << o.text;
            EXPECT_EQ(field(o.text, "sigpipe"), "default") << o.text;
            if (row.reader == FifoReader::LeavesMidLookup) {
                // The reader was there when the module opened the file.
                EXPECT_NE(seen.find("Failed to open logging connection"), std::string::npos) << seen;
            }
        }
        unlink(log);
    });
}

}  // namespace
