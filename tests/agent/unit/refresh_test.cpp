// The binding upkeep over the scripted directory: site load balancing held
// back by open paged searches and by a controller of the closest site, the
// ageing pass (reconnection to the same controller, "machine not synced",
// the global catalog's setting, the renewal task, shutdown), the timed
// event's failure lines and the scheduling of the pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/bg_krb5_cred_renew.h"
#include "binding/ldapbind.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "net/dnscache.h"
#include "net/dnsutil_codec.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/agent/support/scripted_kerberos_ops.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

const char* const kRefreshComputerDN = "CN=client,CN=Computers,DC=vexo,DC=test";
const char* const kRefreshByName = "(samAccountName=client$)";

// A scripted binding connected a given time ago.
class AgedBinding : public DirectoryBinding {
public:
    // Lets a test choose the age of a binding, which decides whether a refresh may be forced. The
    // time is set at construction, so a different age needs a new object, and connecting
    // afterwards has to leave it in place.
    AgedBinding(std::shared_ptr<Directory> directory, const std::string& domain, bool gc, time_t connected)
        : DirectoryBinding(std::move(directory), domain, gc, kBindServer)
    {
        setConnectTime(connected);
    }
};

// Fixture with an agent put together by hand: a domain binding, a global catalog binding and one
// known domain, without the normal start. Tests describe the controllers through knowController or
// closestIsDc2, run refreshBindings or ageBindings, and then look at the server of each binding
// and at the log.
class BindingUpkeep : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        property("kset.prew2k.host", "client");
        // Set here so that a switch of controller does not edit a krb5.conf unless a test turns it
        // on. The two empty values below clear the forced refresh and the fail-over delay, both of
        // which change the path a pass takes.
        property("agentrix.dc.switch.update.krb5.conf", "false");
        property("agentrix.binding.refresh.force", "");
        property("agentrix.binding.dc.failover.delay", "");
        ADAgent& made = agent();
        made.domain = "VEXO.TEST";
        // Bindings are kept in a table by key: the domain name for a domain, "$" for the global
        // catalog. Asking scripted() for the same key later gives a test the binding it wants to
        // work on.
        made.dcBinding = scripted("VEXO.TEST");
        made.gcBinding = scripted("$");
        made.started = true;
        ADObject entry;
        entry["cn"] = "VEXO.TEST";
        made.domainInfo->push_back(entry);
        directory->put(Guid(std::string("c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1")), kRefreshComputerDN,
                       {{"sAMAccountName", {"client$"}}, {"userAccountControl", {"4096"}}, {"uSNChanged", {"1"}}});
        directory->listFor(kRefreshByName, {kRefreshComputerDN});
    }
    void TearDown() override
    {
        // Queues, controller records and host records are looked up by name outside the fixture,
        // so they would survive into the next test. A dc2 left behind would be found as a closer
        // controller where none is expected.
        for (const char* name : {"bg-MAIN", "bg-SECOND"}) {
            if (TimeQueue* queue = getTimeQueue(name, false, 0)) {
                while (!queue->isEmpty())
                    queue->dropLast();
                delRunQueue(name, nullptr);
            }
        }
        FlushDnsCache();
        NetworkState::flushDC(kBindServer);
        for (const std::string& name : m_known)
            NetworkState::flushDC(name);
        clearSettingsCache();
        AgentFixture::TearDown();
    }
    // The controller as the network state knows it: up, in the closest site
    // or not.
    static void knowController(bool closest, const std::string& name = kBindServer,
                               const std::string& domain = "vexo.test")
    {
        auto record = std::make_shared<DCInfo>();
        record->name = name;
        record->domain = domain;
        record->up = true;
        // A fresh ping time together with up makes the record count as current knowledge, so
        // discovery need not contact a server that does not exist.
        record->pinged = std::time(nullptr);
        // The site names and FLAG_CLOSEST are set from the same argument, so the record never
        // contradicts itself: near against near with the flag, or far against near without it.
        record->site = closest ? "near" : "far";
        record->clientSite = "near";
        record->flags = DCInfo::FLAG_LDAP | DCInfo::FLAG_GC | DCInfo::FLAG_KDC | DCInfo::FLAG_WRITABLE |
                        (closest ? DCInfo::FLAG_CLOSEST : 0);
        // UpdateDCInfo changes state shared by all users of NetworkState, so it is called with
        // stateLock held until the end of the function.
        Lock lock(NetworkState::stateLock);
        UpdateDCInfo(record);
    }
    // Discovery of the domain (and of its global catalogs) names dc2 of the
    // closest site; the bindings are on dc1, elsewhere.
    void closestIsDc2(const std::string& domain = "vexo.test")
    {
        // Four things have to agree for dc2 to be chosen: the configured names, a record that
        // places dc1 elsewhere, a record that places dc2 in the closest site, and a host record so
        // that the name resolves without a DNS query. The name is remembered in m_known for
        // TearDown.
        property("dns.dc." + domain, "dc2." + domain);
        property("dns.gc." + domain, "dc2." + domain);
        knowController(false);
        knowController(true, "dc2." + domain, domain);
        m_known.push_back("dc2." + domain);
        auto host = std::make_shared<Hostent>();
        host->name = "dc2." + domain;
        host->addresses = {"192.0.2.2"};
        storeHostRecord(host->name, host, false);
    }
    std::vector<std::string> m_known;
    // Puts both main bindings in disconnected mode; reconnection then goes
    // to the same controller (a fail-over delay is in force).
    void disconnectBoth()
    {
        property("agentrix.binding.dc.failover.delay", "10");
        agent().dcBinding->unexpectedDisconnect("test");
        agent().gcBinding->unexpectedDisconnect("test");
    }

    ScriptedKerberosOps ops{directory};
    OpsInstalled installed{&ops};
};

TEST_F(BindingUpkeep, OpenPagedSearchHoldsTheRefreshBack)
{
    agent().dcBinding->connect(kBindServer, "");
    // The list object and the init() call together stand for one open paged search. While it is
    // open a switch would take the connection away from under it, so the pass returns true, asking
    // to be run again soon, before it logs or examines anything.
    std::unique_ptr<PagedObjectListImpl> open = std::make_unique<PagedObjectListImpl>();
    PagedObjectListImpl::init();
    RecordCapture capture("base.adagent", Logger::TRACE);
    EXPECT_TRUE(agent().refreshBindings());
    EXPECT_TRUE(RecordCapture::take().empty()) << "nothing is logged";
    // Closing the search is the only change between the two calls, so it alone explains why the
    // second pass runs to its end and returns false.
    open.reset();
    EXPECT_FALSE(agent().refreshBindings());
    EXPECT_EQ(RecordCapture::count("ADAgent::refreshBindings -- ending (fastReschedule = false)"), 1U);
}

TEST_F(BindingUpkeep, ClosestSiteControllerKeptUnlessForced)
{
    struct Case {
        const char* force;
        long connectedAgo;
        bool forced;
    };
    // The rows surround an age limit that lies between 29 minutes (1740 s) and 31 minutes (1860
    // s). Both conditions are needed: an old binding is kept with "" or "false", and a young one
    // is kept even with "Yes".
    for (const Case& c : {Case{"", 31 * 60, false}, Case{"false", 31 * 60, false}, Case{"Yes", 29 * 60, false},
                          Case{"Yes", 31 * 60, true}, Case{"1", 31 * 60, true}}) {
        SCOPED_TRACE(std::string(c.force) + " " + std::to_string(c.connectedAgo));
        property("agentrix.binding.refresh.force", c.force);
        ADCacheBinding* binding = agent().dcBinding;
        // A new binding for each row, because its age is fixed when it is built.
        binding->setBinding(std::make_unique<AgedBinding>(directory, "VEXO.TEST", false, std::time(nullptr) - c.connectedAgo));
        binding->connect(kBindServer, "");
        knowController(true);
        // Asked before the pass, since a forced refresh replaces the connection and the age would
        // then no longer be that of the row.
        EXPECT_EQ(agent().forceRefreshBinding(binding), c.forced);
        RecordCapture capture("base.adagent", Logger::TRACE);
        EXPECT_FALSE(agent().refreshBindings());
        EXPECT_EQ(RecordCapture::count("RB: DC dc1.vexo.test is in our site"), c.forced ? 0U : 1U);
        EXPECT_EQ(RecordCapture::count("Load balancing: Force refresh of local site AD bind: dc1.vexo.test"),
                  c.forced ? 1U : 0U);
        EXPECT_EQ(RecordCapture::count("RB: Switch to DC in local site"), 0U);
        // Forced or not, the server stays dc1: no other controller is known here, so a forced
        // refresh binds again to the same one.
        EXPECT_EQ(binding->getServer(), kBindServer);
    }
}

TEST_F(BindingUpkeep, ControllerElsewhereWithoutALocalOneStays)
{
    agent().dcBinding->connect(kBindServer, "");
    // The controller is outside the closest site and no other is known. A working binding must not
    // be given up in that case, and false shows that there is no reason for an early repeat.
    knowController(false);
    RecordCapture capture("base.adagent", Logger::TRACE);
    EXPECT_FALSE(agent().refreshBindings());
    EXPECT_EQ(RecordCapture::count("RB: no live DCs in local site for domain VEXO.TEST"), 1U);
    EXPECT_EQ(agent().dcBinding->getServer(), kBindServer);
}

TEST_F(BindingUpkeep, SwitchToTheClosestController)
{
    struct Case {
        const char* what;
        std::string key;         // the binding's table key
        bool computerVisible;
        bool switched;
        bool krb5Written;        // krb5.conf names the new controller
        const char* logged;
    };
    // The joined domain is held to one more condition than the others: the new controller must
    // already show the computer object, or the machine could move to one that has not yet received
    // it. A trusted domain does not hold that object, so it switches without the check.
    const std::vector<Case> cases = {
        {"joined domain, computer object visible", "VEXO.TEST", true, true, true,
         "RB: Switch to DC in local site: domain=VEXO.TEST, currDC=dc1.vexo.test newDC=dc2.vexo.test"},
        {"joined domain, computer object not there yet", "VEXO.TEST", false, false, false,
         "RB: Cannot see our computer object yet on: dc2.vexo.test"},
        {"trusted domain, not asked for the computer object", "OTHER.TEST", false, true, true,
         "RB: Switch to DC in local site: domain=OTHER.TEST, currDC=dc1.vexo.test newDC=dc2.other.test"},
        {"global catalog, kept out of krb5.conf", "$", true, true, false,
         "RB: Switch to DC in local site: domain=VEXO.TEST, currDC=dc1.vexo.test newDC=dc2.vexo.test"},
    };
    const std::string krb5conf = scratch() + "/krb5.conf";
    // Overrides the "false" from SetUp, and the file is placed in the scratch directory, so the
    // test never edits the system's own krb5.conf.
    property("agentrix.dc.switch.update.krb5.conf", "true");
    property("agentrix.krb5.autoedit", "true");
    property("agentrix.krb5.conf.file", krb5conf);
    property("kset.host", "client.vexo.test");
    ADObject other;
    other["cn"] = "OTHER.TEST";
    agent().domainInfo->push_back(other);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed in each round, so that the file's existence afterwards proves a write by this
        // row and not by an earlier one.
        std::remove(krb5conf.c_str());
        const std::string domain = c.key == "OTHER.TEST" ? "other.test" : "vexo.test";
        closestIsDc2(domain);
        // All three are closed and one is connected again, so only the binding of this row is on
        // dc1 and the messages can be counted exactly.
        for (ADCacheBinding* each : {agent().dcBinding, agent().gcBinding, scripted("OTHER.TEST")})
            each->close();
        ADCacheBinding* binding = c.key == "$" ? agent().gcBinding : scripted(c.key);
        binding->connect(kBindServer, "");
        // Search results are cached. Without the flush, a computer object found in one row would
        // still be seen in the next, where the directory no longer lists it.
        dcCache().flush(true);
        directory->listFor(kRefreshByName, c.computerVisible ? std::vector<std::string>{kRefreshComputerDN}
                                                             : std::vector<std::string>{});
        RecordCapture capture("base.adagent");
        EXPECT_FALSE(agent().refreshBindings());
        EXPECT_EQ(RecordCapture::count(c.logged), 1U) << c.logged;
        EXPECT_EQ(binding->getServer(), c.switched ? "dc2." + domain : std::string(kBindServer));
        EXPECT_EQ(std::ifstream(krb5conf).good(), c.krb5Written);
        if (c.krb5Written) {
            std::ifstream in(krb5conf);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("dc2." + domain), std::string::npos) << text;
        }
        EXPECT_EQ(RecordCapture::count("ADAgent::refreshBindings -- ending (fastReschedule = false)"), 1U);
        // Clears the names of both domains, so that discovery in the next row finds dc2 only for
        // the domain it sets up itself.
        for (const char* name : {"dns.dc.vexo.test", "dns.gc.vexo.test", "dns.dc.other.test", "dns.gc.other.test"})
            Props().put(name, "");
    }
}

TEST_F(BindingUpkeep, SearchOpenedDuringTheSwitchDefersIt)
{
    closestIsDc2();
    agent().dcBinding->connect(kBindServer, "");
    std::unique_ptr<PagedObjectListImpl> opened;
    // The search is opened while the pass is making the new binding, after its first look at open
    // searches. One opened earlier would end the pass at once and leave the second check, just
    // before the switch, untested.
    ops.onMakeBinding = [&opened] {
        opened = std::make_unique<PagedObjectListImpl>();
        PagedObjectListImpl::init();
    };
    RecordCapture capture("base.adagent");
    // True asks for a fast repeat: the switch is still wanted and only waits for the search to
    // close. The binding has to stay on dc1 until then.
    EXPECT_TRUE(agent().refreshBindings());
    EXPECT_EQ(RecordCapture::count("deferring switch for VEXO.TEST from dc1.vexo.test to dc2.vexo.test - 1 active "
                                   "searches"),
              1U);
    EXPECT_EQ(agent().dcBinding->getServer(), kBindServer);
    EXPECT_EQ(RecordCapture::count("ADAgent::refreshBindings -- ending (fastReschedule =  true)"), 1U);
    // Closed before the test ends, since a search still counted as open would hold back the
    // refresh in later tests.
    opened.reset();
}

TEST_F(BindingUpkeep, ClockSkewOnTheNewControllerWarns)
{
    closestIsDc2();
    agent().dcBinding->connect(kBindServer, "");
    // Set after dcBinding has connected to dc1, so the failure meets the connection to dc2. The
    // working binding is kept, and the pass does not ask for a fast repeat, which would not cure a
    // wrong clock.
    directory->fail("connect", Failure::kerberos(KRB5KRB_AP_ERR_SKEW));
    RecordCapture capture("base.adagent");
    EXPECT_FALSE(agent().refreshBindings());
    EXPECT_EQ(RecordCapture::count("RB: Fail to switch to DC in local site due to clock skew too great between this "
                                   "machine and the DC(dc2.vexo.test). Please enable NTP or synchronize this "
                                   "system's time to the domain controller."),
              1U);
    EXPECT_EQ(agent().dcBinding->getServer(), kBindServer);
}

TEST_F(BindingUpkeep, AgeingReconnectsToTheSameController)
{
    // The renewal task is posted to this queue, so it has to exist before the pass runs.
    TimeQueue* second = getTimeQueue("bg-SECOND", true, 0);
    disconnectBoth();
    RecordCapture capture("base.adagent");
    agent().ageBindings();
    EXPECT_TRUE(agent().dcBinding->isConnected());
    EXPECT_TRUE(agent().gcBinding->isConnected());
    EXPECT_EQ(RecordCapture::count("Try reconnect to the same DC: dc1.vexo.test"), 1U);
    EXPECT_EQ(RecordCapture::count("Domain VEXO.TEST switched from disconnected to connected!"), 1U);
    EXPECT_EQ(RecordCapture::count("ageBindings: ServiceType::GC uses forest name VEXO.TEST"), 1U);
    EXPECT_EQ(RecordCapture::count("Try reconnect to the same GC: dc1.vexo.test"), 1U);
    // The reconnected global catalog is also saved as a setting, which makes it visible outside
    // this agent object.
    EXPECT_EQ(loadSetting("globalcatalog"), kBindServer);
    EXPECT_EQ(RecordCapture::count("Posted Kerberos credential renewal task to runQueue."), 1U);
    // One task although two bindings came back: the table below shows that the renewal belongs to
    // the domain's reconnection and not to that of the global catalog.
    ASSERT_EQ(second->size(), 1U);
}

TEST_F(BindingUpkeep, AgeingTable)
{
    struct Case {
        const char* what;
        bool dcDown;
        bool gcDown;
        bool computerVisible;
        bool dcConnected;
        bool gcSaved;
        bool renewal;
        const char* logged;
    };
    // The rows separate the effects of the two reconnections. The domain's return posts the
    // renewal but saves nothing; the global catalog's return saves the setting but posts nothing;
    // and a domain controller that does not show the computer object is not accepted, so neither
    // happens.
    const std::vector<Case> cases = {
        {"computer object not visible yet", true, false, false, false, false, false,
         "Running in disconnected mode"},
        {"only the global catalog reconnects", false, true, true, true, true, false,
         "ageBindings: ServiceType::GC uses forest name VEXO.TEST"},
        {"the domain reconnects", true, false, true, true, false, true,
         "Domain VEXO.TEST switched from disconnected to connected!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeQueue* second = getTimeQueue("bg-SECOND", true, 0);
        // The second row saves this setting, so it is emptied for each row; otherwise the third
        // would seem to have saved it too.
        property("kset.globalcatalog", "");
        property("agentrix.binding.dc.failover.delay", "10");
        // Both bindings are first made healthy, whatever the previous row left, and then only
        // those named by the row are cut.
        agent().dcBinding->connect(kBindServer, "");
        agent().gcBinding->connect(kBindServer, "");
        if (c.dcDown)
            agent().dcBinding->unexpectedDisconnect("test");
        if (c.gcDown)
            agent().gcBinding->unexpectedDisconnect("test");
        dcCache().flush(true);
        if (c.computerVisible)
            directory->listFor(kRefreshByName, {kRefreshComputerDN});
        else
            directory->listFor(kRefreshByName, {});
        RecordCapture capture("base.adagent");
        RecordCapture bindCapture("base.bind.healing");
        agent().ageBindings();
        EXPECT_EQ(agent().dcBinding->isConnected(), c.dcConnected);
        EXPECT_EQ(loadSettingOrDefault("globalcatalog", "") == kBindServer, c.gcSaved);
        EXPECT_EQ(second->size(), c.renewal ? 1U : 0U);
        // At least one, not exactly one, because two channels are captured here and the text may
        // be logged more than once in a pass.
        EXPECT_GE(RecordCapture::count(c.logged), 1U) << c.logged;
        if (!c.computerVisible) {
            EXPECT_EQ(RecordCapture::count("machine not synced"), 1U);
            EXPECT_EQ(RecordCapture::count("switched from disconnected to connected"), 0U);
        }
        // The queue is emptied and deleted so that its size in the next row counts only that row's
        // task.
        while (!second->isEmpty())
            second->dropLast();
        delRunQueue("bg-SECOND", nullptr);
    }
}

TEST_F(BindingUpkeep, FailoverWithoutAControllerLeavesTheBindingDisconnected)
{
    // SetUp leaves the fail-over delay empty, so the pass does not insist on the same controller
    // but looks for another. None is known, and the binding must then stay disconnected without a
    // message that claims otherwise.
    agent().dcBinding->unexpectedDisconnect("test");
    RecordCapture capture("base.adagent");
    agent().ageBindings();
    EXPECT_FALSE(agent().dcBinding->isHealthy());
    EXPECT_EQ(RecordCapture::count("switched from disconnected to connected"), 0U);
    EXPECT_EQ(RecordCapture::count("Try reconnect to the same DC"), 0U);
}

TEST_F(BindingUpkeep, ShutdownStopsThePass)
{
    // Created although nothing should be posted: the size check at the end needs an existing
    // queue, and 0 then means that no renewal was requested.
    getTimeQueue("bg-SECOND", true, 0);
    disconnectBoth();
    agent().shuttingDown = true;
    RecordCapture capture("base.adagent");
    agent().ageBindings();
    // Put back before the checks, so that the flag does not affect the tear-down of the agent.
    agent().shuttingDown = false;
    EXPECT_FALSE(agent().dcBinding->isHealthy());
    EXPECT_FALSE(agent().gcBinding->isHealthy());
    EXPECT_EQ(RecordCapture::count("Try reconnect"), 0U);
    EXPECT_EQ(getTimeQueue("bg-SECOND", false, 0)->size(), 0U);
}

TEST_F(BindingUpkeep, TimedEventLogsEachFailureOnce)
{
    struct Case {
        const char* what;
        std::function<void()> failure;
        const char* logged;
    };
    // Clock skew has its own text because the administrator can act on it; other Kerberos errors
    // show their message and code, and anything else only its message. In the second row
    // -1765328228 is KRB5_KDC_UNREACH printed in decimal.
    const std::vector<Case> cases = {
        {"clock skew", [] { throw KerberosException(KRB5KRB_AP_ERR_SKEW, "skew", __FILE__, __LINE__); },
         "Couldn't age bindings due to clock skew too great between this machine and the current DC(dc1.vexo.test). "
         "Please enable NTP or synchronize this system's time to the domain controller."},
        {"other kerberos", [] { throw KerberosException(KRB5_KDC_UNREACH, "no kdc", __FILE__, __LINE__); },
         "Couldn't age bindings. caught kerberos exception: no kdc, rc: -1765328228"},
        {"other", [] { throw BaseException(__FILE__, __LINE__, "broken", 1); },
         "Couldn't age bindings.  Probably disconnected: broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fail-over without a delay asks for credentials, which fail.
        agent().dcBinding->unexpectedDisconnect("test");
        // Set again in each row, so that the pass asks for machine credentials and thereby reaches
        // the scripted failure.
        agent().reacquireTGT = true;
        ops.machineFailure = c.failure;
        RecordCapture capture("base.adagent");
        // The exception must not leave the timed event. It is logged once, and "Finished
        // ageBindings" still follows, so a failed pass ends like any other.
        TimeWorkerAgeBindings(nullptr);
        EXPECT_EQ(RecordCapture::count(c.logged), 1U) << c.logged;
        EXPECT_EQ(RecordCapture::count("Starting ageBindings..."), 1U);
        EXPECT_EQ(RecordCapture::count("Finished ageBindings"), 1U);
    }
}

TEST_F(BindingUpkeep, ScheduledOnTheMainQueue)
{
    EXPECT_FALSE(scheduleAgeBindings(0)) << "no queue";
    TimeQueue* queue = getTimeQueue("bg-MAIN", true, 0);
    // An interval of 0 posts a single pass that is due at once, and 600 posts a repeating one. The
    // two are not merged, hence two entries; runQueue(0) then runs the first and leaves the second
    // waiting for its time.
    EXPECT_TRUE(scheduleAgeBindings(0));
    EXPECT_TRUE(scheduleAgeBindings(600));
    ASSERT_EQ(queue->size(), 2U);
    RecordCapture capture("base.adagent");
    queue->runQueue(0);
    EXPECT_EQ(RecordCapture::count("Finished ageBindings"), 1U) << "the one-shot pass ran at once";
    EXPECT_EQ(queue->size(), 1U) << "the periodic one waits";
}

TEST_F(BindingUpkeep, RenewalTaskIdentity)
{
    BGKrb5CredRenew task;
    // The ID is a fixed text, the same for every object of this type, which gives a duplicate
    // check something to compare when several renewals are posted.
    EXPECT_EQ(task.getID(), "BGKrb5CredRenew");
    EXPECT_TRUE(task.isDeDupable());
}

}  // namespace
}  // namespace vexo::test
