// Controller selection against fake controllers on a private network: what
// each controller receives (its request logs) for the sweep patterns, the
// dead-record cache, the try limit, the failure ordering, the refresh walk
// and the background reload, and what reaches the saved lists.
#include "agent/adagent.h"
#include "tests/net/fresh_second.h"
#include "tests/net/dns_scoped_list.h"
#include "tests/net/fake_controller.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/names_markers.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "runtime/timequeue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexo {
namespace {

using test::FakeController;
using test::FakeControllerSetup;
using test::atFreshSecond;
using Controllers = std::vector<std::unique_ptr<FakeController>>;

const char* const kDomain = "example.test";

// The controllers' names and addresses are fixed before the sandbox starts,
// so the hosts file and the service list can name them.
struct Planned {
    std::string domain = kDomain;
    std::vector<FakeControllerSetup> setups;

    Planned& add(const std::string& label, double delay = 0.0)
    {
        FakeControllerSetup setup;
        setup.name = label.find('.') == std::string::npos ? label + "." + kDomain : label;
        setup.domain = domain;
        setup.delay = delay;
        setup.address = test::randomLoopbackAddress();
        setups.push_back(setup);
        return *this;
    }

    std::string names() const
    {
        std::string text;
        for (const auto& s : setups)
            text += (text.empty() ? "" : " ") + s.name;
        return text;
    }

    // A sandbox whose hosts file and "dns.dc.<domain>" name the controllers;
    // the DNS server listed answers nothing. The fast pattern's first pass
    // is 0.5 s unless the test chooses: the default 0.1 s is too short for
    // a busy machine's reply servers, and a second pass would change the
    // request counts the tests compare.
    test::Sandbox sandbox(const std::string& chosen = "") const
    {
        const std::string conf = chosen.find("dc.fast.sweep.pattern") == std::string::npos
                                     ? test::fakedc::kWideFastSweep + chosen
                                     : chosen;
        std::string hosts = "127.0.0.1 localhost\n";
        for (const auto& s : setups)
            hosts += s.address + " " + s.name + "\n";
        test::Sandbox sb;
        sb.privateNetwork()
            .seed("/etc/hosts", hosts)
            .seed("/etc/tolvenor/tolvenor.conf", "dns.servers: 127.0.0.99\nagentrix.tcp.connect.timeout: 2\ndns.dc." +
                                                     domain + ": " + names() + "\n" + conf)
            .seedDir("/var/tolvenor", 0755);
        return sb;
    }

    Controllers start() const
    {
        Controllers running;
        for (const auto& s : setups)
            running.push_back(std::make_unique<FakeController>(s));
        return running;
    }
};

std::string hostsOf(const SrvEntryList& list)
{
    std::string text;
    for (const auto& e : list)
        text += (text.empty() ? "" : " ") + e.host;
    return text;
}

std::vector<std::size_t> pingCounts(const Controllers& dcs)
{
    std::vector<std::size_t> counts;
    for (const auto& dc : dcs)
        counts.push_back(dc->pingCount());
    return counts;
}

using Counts = std::vector<std::size_t>;

SrvEntryList select(int flags, const std::string& domain = kDomain, int type = SERVICE_LDAP)
{
    SrvEntryList result;
    NetworkState::getDCsForDomain(domain, type, result, flags, false);
    return result;
}

// The "Domain Controllers" block of the report for one controller, up to
// the next one.
std::string reportOf(const std::string& name)
{
    const std::string report = NetworkState::dumpState();
    const std::size_t at = report.find(" " + name + " (");
    if (at == std::string::npos)
        return "";
    const std::size_t next = report.find("\n ", at + 1);
    return report.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
}

struct SweepRow {
    const char* name;
    int flags;
    Counts pings;
    const char* result;
};

class NetstateFakeSweep : public testing::TestWithParam<SweepRow> {};

// The fast pattern's first pass misses the slow controller, takes the second
// and never reaches the third; the deep pattern asks all three once in its
// first pass. The passes are widened from their defaults (0.1 s and 1 s) so
// that a busy machine still answers in time: every margin is 0.45 s or more.
TEST_P(NetstateFakeSweep, RequestsPerController)
{
    const SweepRow row = GetParam();
    Planned plan;
    plan.add("dc1", 1.5).add("dc2", 0.05).add("dc3", 0.05);
    plan.sandbox("dc.deep.sweep.pattern: 3.0, 5.0\n").run([&] {
        const Controllers dcs = plan.start();
        EXPECT_EQ(hostsOf(select(row.flags)), row.result);
        EXPECT_EQ(pingCounts(dcs), row.pings);
        const std::string dc1 = reportOf("dc1.example.test");
        if (row.pings[2] == 0) {
            EXPECT_NE(dc1.find("\tstate:\tdown\n"), std::string::npos) << NetworkState::dumpState();
            EXPECT_EQ(dc1.find("\tping:"), std::string::npos) << "nothing more for a down controller";
            EXPECT_EQ(reportOf("dc3.example.test"), "") << "never probed, never recorded";
        } else {
            EXPECT_NE(dc1.find("\tstate:\tup\n"), std::string::npos) << NetworkState::dumpState();
        }
        const std::string dc2 = reportOf("dc2.example.test");
        EXPECT_NE(dc2.find("\tstate:\tup\n"), std::string::npos);
        EXPECT_NE(dc2.find("\tflags:\tWCTKLG\n"), std::string::npos) << dc2;
        EXPECT_NE(dc2.find("Blocked Services:\t None"), std::string::npos) << "every port answered: " << dc2;
        EXPECT_EQ(dcs[1]->waitForRequests(3268, "tcp", 1).size(), 1u) << "the global catalog port was tried";
        EXPECT_GE(dcs[1]->sntpRequests().size(), 1u) << "the time server was asked";
    });
}

INSTANTIATE_TEST_SUITE_P(Table, NetstateFakeSweep,
                         testing::Values(SweepRow{"fast", 0, {1, 1, 0}, "dc2.example.test"},
                                         SweepRow{"deep", 0x20, {1, 1, 1}, "dc1.example.test"}),
                         [](const testing::TestParamInfo<SweepRow>& info) { return std::string(info.param.name); });

TEST(NetstateFakeDC, CachedDeadRecordIsSkippedUnlessFactsAreIgnored)
{
    Planned plan;
    plan.add("dc1", 1.5).add("dc2", 0.05).add("dc3", 0.05);
    plan.sandbox("dc.deep.sweep.pattern: 3.0, 5.0\n").run([&] {
        const Controllers dcs = plan.start();
        EXPECT_EQ(hostsOf(select(0)), "dc2.example.test");
        ASSERT_EQ(pingCounts(dcs), (Counts{1, 1, 0}));
        // Without the favourite the list is walked again: dc1 is known dead
        // and dc2 known good, so nobody is asked.
        EXPECT_EQ(hostsOf(select(0x10)), "dc2.example.test");
        EXPECT_EQ(pingCounts(dcs), (Counts{1, 1, 0}));
        // 0x08 ignores what is known: dc1 is asked (and misses) again.
        EXPECT_EQ(hostsOf(select(0x18)), "dc2.example.test");
        const Counts after = pingCounts(dcs);
        EXPECT_GE(after[0], 2u);
        EXPECT_GE(after[1], 2u);
        EXPECT_EQ(after[2], 0u);
    });
}

// Controllers named only by DNS: SRV records ordered by priority (an
// unsigned one of 40000 sorts last) and A records, all probed (0x01). A
// controller that missed the first pass would be left out, so that pass is
// widened as in Planned::sandbox.
TEST(NetstateFakeDC, ControllersFromServiceRecords)
{
    Planned plan;
    plan.add("dc1").add("dc2").add("dc3");
    test::Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hosts", "127.0.0.1 localhost\n")
        .seed("/etc/tolvenor/tolvenor.conf", std::string("agentrix.tcp.connect.timeout: 2\n") + test::fakedc::kWideFastSweep)
        .seedDir("/var/tolvenor", 0755);
    sb.run([&] {
        const Controllers dcs = plan.start();
        test::Dnsmasq dns;
        const int priorities[] = {10, 0, 40000};
        for (std::size_t i = 0; i < dcs.size(); ++i)
            dcs[i]->addTo(dns, priorities[i]);
        dns.localZone(kDomain).start();
        test::ScopedList servers("dns.servers", {dns.address()});
        EXPECT_EQ(hostsOf(select(0x01)), "dc2.example.test dc1.example.test dc3.example.test");
        EXPECT_EQ(pingCounts(dcs), (Counts{1, 1, 1}));
        EXPECT_NE(dns.log().find("_ldap._tcp.example.test"), std::string::npos) << dns.log();
    });
}

struct LimitRow {
    const char* name;
    const char* limit;
    Counts pings;
    const char* result;
};

class NetstateFakeTryMax : public testing::TestWithParam<LimitRow> {};

// Every candidate is wanted (0x01), so only the limit decides who is asked.
TEST_P(NetstateFakeTryMax, LimitCutsBeforeProbing)
{
    const LimitRow row = GetParam();
    Planned plan;
    for (const char* label : {"dc1", "dc2", "dc3", "dc4", "dc5"})
        plan.add(label);
    plan.sandbox(std::string("agentrix.server.try.max: ") + row.limit + "\n").run([&] {
        const Controllers dcs = plan.start();
        EXPECT_EQ(hostsOf(select(0x01)), row.result);
        EXPECT_EQ(pingCounts(dcs), row.pings);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetstateFakeTryMax,
    testing::Values(LimitRow{"two", "2", {1, 1, 0, 0, 0}, "dc1.example.test dc2.example.test"},
                    LimitRow{"zeroKeepsAll", "0", {1, 1, 1, 1, 1},
                             "dc1.example.test dc2.example.test dc3.example.test dc4.example.test dc5.example.test"},
                    LimitRow{"negativeKeepsNone", "-1", {0, 0, 0, 0, 0}, ""}),
    [](const testing::TestParamInfo<LimitRow>& info) { return std::string(info.param.name); });

TEST(NetstateFakeDC, RecentFailureGoesLastUntilItIsOld)
{
    Planned plan;
    plan.add("dc1").add("dc2");
    plan.sandbox().run([&] {
        const Controllers dcs = plan.start();
        EXPECT_EQ(hostsOf(select(0)), "dc1.example.test");
        ASSERT_EQ(pingCounts(dcs), (Counts{1, 0}));

        NetworkState::reportFailure("dc1.example.test");
        EXPECT_EQ(hostsOf(select(0x18)), "dc2.example.test") << "a recent failure is tried last";
        EXPECT_EQ(pingCounts(dcs), (Counts{1, 1}));
        EXPECT_EQ(hostsOf(select(0x19)), "dc2.example.test dc1.example.test");

        setNetClockOffset(5000);
        const Counts before = pingCounts(dcs);
        EXPECT_EQ(hostsOf(select(0x18)), "dc1.example.test") << "a failure 5000 s old no longer counts";
        EXPECT_EQ(pingCounts(dcs)[0], before[0] + 1);
        EXPECT_EQ(pingCounts(dcs)[1], before[1]);
        setNetClockOffset(0);
    });
}

TEST(NetstateFakeDC, NameThatBreaksTheSavedListIsReturnedNotSaved)
{
    const std::string previous = "LDAP:old.example.test,old.example.test";
    Planned plan;
    plan.add("dc:1.example.test");
    test::Sandbox sb = plan.sandbox("kset.domain: example.test\n");
    sb.seed("/var/tolvenor/kset.dc.example.test", previous);
    sb.run([&] {
        const Controllers dcs = plan.start();
        test::RecordCapture capture("network.state");
        EXPECT_EQ(hostsOf(select(0)), "dc:1.example.test");
        EXPECT_EQ(dcs[0]->pingCount(), 1u);
        const auto domains = NetworkState::getDomainMap();
        ASSERT_EQ(domains.count(kDomain), 1u);
        ASSERT_TRUE(domains.at(kDomain)->ldap);
        EXPECT_EQ(domains.at(kDomain)->ldap->name, "dc:1.example.test") << "recorded in memory";
        EXPECT_EQ(test::slurp("/var/tolvenor/kset.dc.example.test"), previous);
        EXPECT_FALSE(std::filesystem::exists("/var/tolvenor/kset.domaincontroller"));
        EXPECT_GE(test::RecordCapture::count("Controller name not saved in kset: dc:1.example.test"), 1u);
    });
}

// Every file under the trees a settings write could reach, except the
// fake controllers' own scratch directories and the host's trees the
// sandbox keeps there (a checkout under /tmp, which other tests write).
std::vector<std::string> filesUnder(const std::vector<std::string>& roots)
{
    std::vector<std::string> found;
    for (const auto& root : roots) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string path = it->path().string();
            if (path.rfind("/tmp/vexo-", 0) == 0 || test::Sandbox::isHostTree(path)) {
                it.disable_recursion_pending();
                continue;
            }
            found.push_back(path);
        }
    }
    return found;
}

TEST(NetstateFakeDC, DomainWithSlashWritesNoSettingsFile)
{
    Planned plan;
    plan.domain = "a/b";
    plan.add("dc1.example.test");
    plan.sandbox().run([&] {
        const Controllers dcs = plan.start();
        // /tmp and /run are the sandbox's own, and /run holds the upper
        // layers of its /etc and /var overlays: whatever the body writes to
        // any of the four shows up under these two, and nothing that other
        // programs write to the machine's own /etc and /var does.
        const std::vector<std::string> roots{"/tmp", "/run"};
        const auto before = filesUnder(roots);
        SrvEntryList result;
        EXPECT_THROW(NetworkState::getDCsForDomain("a/b", SERVICE_LDAP, result, 0, false), BadDataException);
        EXPECT_EQ(dcs[0]->pingCount(), 1u) << "the controller was asked and answered for a/b";
        EXPECT_EQ(filesUnder(roots), before);
        EXPECT_EQ(NetworkState::getDCForDomain("a/b", SERVICE_LDAP, false, "fallback", false), "fallback");
        EXPECT_EQ(filesUnder(roots), before);
    });
}

// Log records with the time they were written (records are written by the
// logging thread itself unless a background writer runs, which no test
// starts), for matching them against the controllers' request logs.
class TimedRecords {
public:
    TimedRecords() : m_previous(setMessageWriter(&TimedRecords::write))
    {
        m_logger = Logger::GetLogger("network.state");
        m_level = m_logger->ownOutputLevel();
        m_logger->setOutputLevel(Logger::TRACE);
        std::lock_guard<std::mutex> guard(state().mutex);
        state().records.clear();
    }
    ~TimedRecords()
    {
        setMessageWriter(m_previous);
        m_logger->setOutputLevel(m_level);
    }
    TimedRecords(const TimedRecords&) = delete;
    TimedRecords& operator=(const TimedRecords&) = delete;

    // (time, text) of the records holding `text`, in order.
    static std::vector<std::pair<double, std::string>> matching(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        std::vector<std::pair<double, std::string>> out;
        for (const auto& r : state().records)
            if (r.second.find(text) != std::string::npos)
                out.push_back(r);
        return out;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::pair<double, std::string>> records;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static void write(int, const char* text)
    {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::lock_guard<std::mutex> guard(state().mutex);
        state().records.emplace_back(now, text);
    }

    MessageWriter m_previous;
    LoggerPtr m_logger;
    int m_level = 0;
};

void knownDomain(const std::string& name, bool dead)
{
    auto info = std::make_shared<DomainInfo>();
    info->name = name;
    info->dead = dead;
    info->swept = netNow();
    Lock guard(NetworkState::stateLock);
    NetworkState::domainMap[name] = info;
}

struct RefreshRow {
    const char* name;
    bool dead;
    time_t age;
    bool searched;
};

class NetstateFakeRefresh : public testing::TestWithParam<RefreshRow> {};

TEST_P(NetstateFakeRefresh, StaleDomainsAreSearchedForEachService)
{
    const RefreshRow row = GetParam();
    Planned plan;
    plan.add("dc1");
    // The configuration is read again once the clock moves on, and the
    // channel's level with it.
    plan.sandbox("log.network.state: TRACE\n").run([&] {
        const Controllers dcs = plan.start();
        TimedRecords records;
        // 60 and 3600 s old are not due yet, one second more is: no second
        // may end between the stamp and the refresh.
        atFreshSecond();
        knownDomain(kDomain, row.dead);
        setNetClockOffset(row.age);
        NetworkState::refresh();
        const auto searches = TimedRecords::matching("NST:getDCsForDomain: domain=example.test serviceType:");
        const auto pings = dcs[0]->pings();
        setNetClockOffset(0);
        if (!row.searched) {
            EXPECT_TRUE(searches.empty());
            EXPECT_TRUE(pings.empty());
            return;
        }
        ASSERT_EQ(searches.size(), 3u);
        const char* const types[] = {"LDAP", "SMB", "NTP"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NE(searches[i].second.find(std::string("serviceType:") + types[i] + " flag=0x78"), std::string::npos)
                << searches[i].second;
            // Each search asks the controller again, after its log line and
            // before the next search's.
            const double from = searches[i].first;
            const double to = i + 1 < 3 ? searches[i + 1].first : 1e300;
            std::size_t asked = 0;
            for (const auto& p : pings)
                asked += p.time >= from - 0.01 && p.time < to ? 1 : 0;
            EXPECT_GE(asked, 1u) << types[i];
        }
        const DomainInfoPtr after = NetworkState::getDomainMap().at(kDomain);
        EXPECT_FALSE(after->dead);
        EXPECT_GE(after->swept, netNow() - 5) << "a new sweep time";
    });
}

INSTANTIATE_TEST_SUITE_P(Table, NetstateFakeRefresh,
                         testing::Values(RefreshRow{"dead60", true, 60, false},
                                         RefreshRow{"dead61", true, 61, true},
                                         RefreshRow{"live3600", false, 3600, false},
                                         RefreshRow{"live3601", false, 3601, true}),
                         [](const testing::TestParamInfo<RefreshRow>& info) { return std::string(info.param.name); });

TEST(NetstateFakeDC, ShuttingDownAgentStopsRefreshButNotThePurge)
{
    Planned plan;
    plan.add("dc1");
    plan.sandbox().run([&] {
        const Controllers dcs = plan.start();
        ADAgent::instance(true)->shutdown();
        knownDomain(kDomain, true);
        auto old = std::make_shared<DCInfo>();
        old->name = "gone.example.test";
        old->up = true;
        old->pinged = netNow() - 4000;
        {
            Lock guard(NetworkState::stateLock);
            NetworkState::dcMap[old->name] = old;
        }
        setNetClockOffset(61);
        TimedRecords records;
        NetworkState::refresh();
        setNetClockOffset(0);
        EXPECT_TRUE(TimedRecords::matching("NST:getDCsForDomain:").empty());
        EXPECT_EQ(dcs[0]->pingCount(), 0u);
        Lock guard(NetworkState::stateLock);
        EXPECT_EQ(NetworkState::dcMap.count("gone.example.test"), 0u) << "purged all the same";
    });
}

TEST(NetstateFakeDC, ExpiredRecordIsProbedOnceByTheBackgroundWorker)
{
    Planned plan;
    plan.add("dc1");
    plan.sandbox().run([&] {
        setThreadCount(true);
        const Controllers dcs = plan.start();
        EXPECT_EQ(hostsOf(select(0)), "dc1.example.test");
        ASSERT_EQ(dcs[0]->pingCount(), 1u);
        const DCInfoPtr first = NetworkState::getDCInfo("dc1.example.test", false);
        ASSERT_TRUE(first);
        first->pinged = netNow() - 4000;

        TimeQueue* queue = getTimeQueue(MAIN_RUN_QUEUE, true, 0);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(NetworkState::internalGetDCInfo("dc1.example.test", false), first) << "the stale record answers";
        EXPECT_EQ(NetworkState::internalGetDCInfo("dc1.example.test", false), first);
        EXPECT_EQ(queue->size(), 1u);
        EXPECT_EQ(dcs[0]->pingCount(), 1u) << "nothing sent by the readers";

        std::thread worker([queue] { queue->runQueue(-1); });
        worker.join();
        EXPECT_EQ(dcs[0]->pingCount(), 2u) << "one reload";
        const DCInfoPtr reloaded = NetworkState::getDCInfo("dc1.example.test", false);
        ASSERT_TRUE(reloaded);
        EXPECT_NE(reloaded, first);
        EXPECT_TRUE(reloaded->up);
        EXPECT_GE(reloaded->pinged, netNow() - 5);
        delRunQueue(MAIN_RUN_QUEUE, nullptr);
    });
}

}  // namespace
}  // namespace vexo
