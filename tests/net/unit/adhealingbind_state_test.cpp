// The self-healing binding's connection states over a scripted ADBinding:
// the state table, refused work, reconnect failures, the fail-over delay,
// idle close, switchDomain, setBinding and clones. The clock is shifted,
// never waited for.
#include "binding/adhealingbind.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "tests/net/fresh_second.h"
#include "tests/net/healing_script.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vexo {
namespace {

using test::StepOutcome;
using test::RecordCapture;
using test::Script;
using test::ScopedKey;
using State = ADHealingBinding::ConnectionState;

constexpr const char* kDelayKey = "agentrix.binding.dc.failover.delay";
constexpr const char* kDomainDelayKey = "agentrix.binding.dc.failover.delay.HEAL.TEST";

class HealingState : public ::testing::Test {
protected:
    void SetUp() override
    {
        setNetClockOffset(0);
        NetworkState::threadContext().disconnectCount = 0;
    }
    void TearDown() override { setNetClockOffset(0); }

    std::shared_ptr<Script> script = std::make_shared<Script>();
};

void read(ADHealingBinding& binding)
{
    binding.fetch("CN=x,DC=heal,DC=test", nullptr, "(objectClass=*)", false);
}

// The LDAPException a call raises; nothing when it returns.
std::optional<LDAPException> ldapFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const LDAPException& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(HealingState, Table)
{
    auto binding = test::scriptedHealing(script);
    ADHealingBinding& b = *binding;
    struct Step {
        const char* what;
        std::function<void()> act;
        State state;
    };
    const Step steps[] = {
        {"constructed", [] {}, ADHealingBinding::NotConnected},
        {"first operation connects", [&] { read(b); }, ADHealingBinding::Connected},
        {"close", [&] { b.close(); }, ADHealingBinding::NotConnected},
        {"the next operation connects", [&] { read(b); }, ADHealingBinding::Connected},
        {"idle close", [&] {
             setNetClockOffset(301);
             b.age();
         },
         ADHealingBinding::IdleClosed},
        {"an operation after idle close connects", [&] { read(b); }, ADHealingBinding::Connected},
        {"unexpected disconnect", [&] { b.unexpectedDisconnect("link down"); }, ADHealingBinding::Disconnected},
        {"work refused", [&] { EXPECT_TRUE(ldapFailure([&] { read(b); })); }, ADHealingBinding::Disconnected},
        {"tryReconnect", [&] { b.tryReconnect("dc1.heal.test", ""); }, ADHealingBinding::Connected},
        {"tryReconnect on a healthy binding", [&] { b.tryReconnect("dc2.heal.test", ""); },
         ADHealingBinding::Connected},
        {"failed connect inside an operation", [&] {
             b.close();
             script->push("connect", StepOutcome::ldap(-11));
             EXPECT_TRUE(ldapFailure([&] { read(b); }));
         },
         ADHealingBinding::Disconnected},
        {"failed connect while disconnected", [&] {
             script->push("connect", StepOutcome::ldap(-1));
             EXPECT_TRUE(ldapFailure([&] { b.connect("dc1.heal.test", ""); }));
         },
         ADHealingBinding::Disconnected},
        {"connect", [&] { b.connect("dc1.heal.test", ""); }, ADHealingBinding::Connected},
        {"failed connect while connected", [&] {
             script->push("connect", StepOutcome::ldap(-1));
             EXPECT_TRUE(ldapFailure([&] { b.connect("dc1.heal.test", ""); }));
         },
         ADHealingBinding::NotConnected},
        {"close into Disconnected", [&] { b.close(ADHealingBinding::Disconnected); }, ADHealingBinding::Disconnected},
        {"close from Disconnected", [&] { b.close(); }, ADHealingBinding::NotConnected},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(b.connectionState(), step.state);
        EXPECT_EQ(b.isConnected(), step.state == ADHealingBinding::Connected);
        EXPECT_EQ(b.isHealthy(), step.state != ADHealingBinding::Disconnected);
    }
    EXPECT_TRUE(b.hasThisBindingEverConnectedToAnyServer());
    const struct sockaddr_in none = b.address();
    EXPECT_EQ(none.sin_family, 0);
    EXPECT_EQ(none.sin_addr.s_addr, 0u) << "no socket address without a connection";
    // The healthy binding's tryReconnect asked for nothing.
    for (const test::Call& call : script->calls("connect"))
        EXPECT_NE(call.server, "dc2.heal.test");
}

TEST_F(HealingState, TimesFollowConnectCloseAndDisconnect)
{
    test::atFreshSecond();
    const int64_t now = netNow();
    auto binding = test::scriptedHealing(script);
    EXPECT_EQ(binding->lastActivityTime(), 0);
    EXPECT_EQ(binding->lastUnexpectedDisconnectTime(), 0);
    EXPECT_FALSE(binding->hasThisBindingEverConnectedToAnyServer());
    read(*binding);
    EXPECT_EQ(binding->lastActivityTime(), now);
    setNetClockOffset(5);
    binding->unexpectedDisconnect("gone");
    EXPECT_EQ(binding->lastUnexpectedDisconnectTime(), now + 5);
    EXPECT_EQ(binding->lastActivityTime(), now);
    setNetClockOffset(9);
    binding->close(ADHealingBinding::Disconnected);
    EXPECT_EQ(binding->lastUnexpectedDisconnectTime(), now + 5) << "the first failure stays";
    binding->tryReconnect("", "");
    EXPECT_EQ(binding->lastUnexpectedDisconnectTime(), 0);
    EXPECT_EQ(binding->lastActivityTime(), now + 9);
    binding->close();
    EXPECT_EQ(binding->lastActivityTime(), 0);
}

TEST_F(HealingState, RefusedWork)
{
    struct Case {
        bool gc;
        State state;
        const char* text;
        int counted;
    };
    const Case cases[] = {
        {false, ADHealingBinding::Disconnected, "Last error was unexpected disconnect dc1.heal.test; deferring reconnect.",
         1},
        {true, ADHealingBinding::Disconnected,
         "Last error was unexpected disconnect dc1.heal.test(GC); deferring reconnect.", 0},
        {false, ADHealingBinding::Closing, "Server connection is closing dc1.heal.test; deferring reconnect.", 1},
        {true, ADHealingBinding::Closing, "Server connection is closing dc1.heal.test(GC); deferring reconnect.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto binding = test::scriptedHealing(script, "dc1.heal.test", c.gc);
        binding->setState(c.state);
        script->forgetCalls();
        NetworkState::threadContext().disconnectCount = 0;
        const std::optional<LDAPException> refused = ldapFailure([&] { read(*binding); });
        ASSERT_TRUE(refused);
        EXPECT_STREQ(refused->what(), c.text);
        EXPECT_EQ(refused->rc(), -1);
        EXPECT_TRUE(isServerUnavailable(&*refused));
        EXPECT_EQ(NetworkState::threadContext().disconnectCount, c.counted);
        EXPECT_TRUE(script->calls().empty()) << "no server contacted";
        EXPECT_TRUE(ldapFailure([&] { binding->reconnectIfNeeded("dc1.heal.test"); }));
    }
}

TEST_F(HealingState, RefusalTextIsCutAt511Characters)
{
    const std::string server(600, 's');
    auto binding = test::scriptedHealing(script, server);
    binding->setState(ADHealingBinding::Disconnected);
    const std::optional<LDAPException> refused = ldapFailure([&] { read(*binding); });
    ASSERT_TRUE(refused);
    const std::string text = refused->what();
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(text, ("Last error was unexpected disconnect " + server).substr(0, 511));
}

TEST_F(HealingState, ConnectFailureInsideAnOperation)
{
    struct Case {
        const char* what;
        StepOutcome outcome;
        State state;
        std::size_t lostLines;
    };
    const Case cases[] = {
        {"KDC unreachable", StepOutcome::kerberos(KRB5_KDC_UNREACH), ADHealingBinding::Disconnected, 1},
        {"unknown client", StepOutcome::kerberos(KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN), ADHealingBinding::NotConnected, 0},
        {"clock skew", StepOutcome::kerberos(KRB5KRB_AP_ERR_SKEW), ADHealingBinding::NotConnected, 0},
        // Entered inside the reconnect and again for the server-unavailable
        // failure the operation ends with.
        {"connect error", StepOutcome::ldap(-11), ADHealingBinding::Disconnected, 2},
        {"server down", StepOutcome::ldap(-1), ADHealingBinding::Disconnected, 2},
        {"invalid credentials", StepOutcome::ldap(49), ADHealingBinding::Disconnected, 1},
        {"outside the library's failures", StepOutcome::foreign(), ADHealingBinding::Disconnected, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordCapture capture("base.bind.healing");
        auto binding = test::scriptedHealing(script);
        script->push("connect", c.outcome);
        bool raised = false;
        try {
            read(*binding);
        } catch (const KerberosException& error) {
            raised = true;
            EXPECT_EQ(c.outcome.kind, StepOutcome::Kerberos);
            EXPECT_EQ(error.rc(), c.outcome.code);
        } catch (const LDAPException& error) {
            raised = true;
            EXPECT_EQ(c.outcome.kind, StepOutcome::Ldap);
            EXPECT_EQ(error.rc(), c.outcome.code);
        } catch (const std::runtime_error&) {
            raised = true;
            EXPECT_EQ(c.outcome.kind, StepOutcome::Foreign);
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(binding->connectionState(), c.state);
        EXPECT_EQ(RecordCapture::count("Lost connection to dc1.heal.test. Running in disconnected mode: connect : "),
                  c.lostLines);
        EXPECT_TRUE(script->calls("fetch").empty()) << "a failed first connect is not retried";
        script->forgetCalls();
    }
}

TEST_F(HealingState, DisconnectWithoutServerNamesTheDomain)
{
    RecordCapture capture("base.bind.healing");
    auto binding = test::scriptedHealing(script, "");
    const int32_t before = NetworkState::getDCStat("HEAL.TEST")->failures;
    binding->unexpectedDisconnect("gone");
    EXPECT_EQ(RecordCapture::count("Lost connection to HEAL.TEST. Running in disconnected mode: gone"), 1u);
    EXPECT_EQ(NetworkState::getDCStat("HEAL.TEST")->failures, before + 1);
    EXPECT_EQ(NetworkState::threadContext().disconnectCount, 1);
}

TEST_F(HealingState, TryReconnect)
{
    struct Case {
        const char* what;
        StepOutcome outcome;
        const char* line;
    };
    const Case cases[] = {
        {"clock skew", StepOutcome::kerberos(KRB5KRB_AP_ERR_SKEW),
         "ADHealingBinding tryReconnect failed: clock skew too great between this machine and the current "
         "DC(dc1.heal.test). Please enable NTP or synchronize this system's time to the domain controller."},
        {"other Kerberos failure", StepOutcome::kerberos(KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN),
         "ADHealingBinding tryReconnect failed: Caught kerberos exception: connect : scripted kerberos failure, rc: "
         "-1765328378"},
        {"LDAP failure", StepOutcome::ldap(-1), "unexpected disconnect reconnect dc1.heal.test failed: connect : scripted -1"},
        {"success", StepOutcome::ok(), "Reconnected to dc2.heal.test.  Running in connected mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto binding = test::scriptedHealing(script);
        binding->unexpectedDisconnect("gone");
        const int64_t failed = binding->lastUnexpectedDisconnectTime();
        RecordCapture capture("base.bind.healing");
        script->push("connect", c.outcome);
        EXPECT_NO_THROW(binding->tryReconnect("dc2.heal.test", ""));
        EXPECT_EQ(RecordCapture::count(c.line), 1u);
        EXPECT_EQ(RecordCapture::count("trying unexpected disconnect reconnect dc1.heal.test, lastUnexpectedDisconnect: "
                                       + std::to_string(static_cast<int32_t>(failed)) + "."),
                  1u);
        EXPECT_EQ(binding->connectionState(), c.outcome.kind == StepOutcome::Ok ? ADHealingBinding::Connected
                                                                            : ADHealingBinding::Disconnected);
    }
    auto binding = test::scriptedHealing(script);
    binding->unexpectedDisconnect("gone");
    script->push("connect", StepOutcome::foreign());
    EXPECT_THROW(binding->tryReconnect("dc2.heal.test", ""), std::runtime_error);
    EXPECT_EQ(binding->connectionState(), ADHealingBinding::Disconnected);
}

TEST_F(HealingState, FailoverDelayInMinutes)
{
    {
        auto binding = test::scriptedHealing(script);
        EXPECT_TRUE(binding->allowDCFailover()) << "no delay configured";
    }
    ScopedKey delay(kDelayKey, "2");
    RecordCapture capture("base.bind.healing");
    auto binding = test::scriptedHealing(script);
    EXPECT_FALSE(binding->allowDCFailover());
    EXPECT_EQ(RecordCapture::count("Binding (preferred server(GC=0) 'dc1.heal.test') to domain 'HEAL.TEST', force to "
                                   "used this server only in first connect attempt, until we know its connection "
                                   "state."),
              1u);
    read(*binding);
    ASSERT_EQ(script->calls("connect").size(), 1u);
    EXPECT_TRUE(script->calls("connect")[0].preferredOnly) << "the first connect stays on the given server";

    test::atFreshSecond();
    binding->unexpectedDisconnect("gone");
    const int64_t failed = binding->lastUnexpectedDisconnectTime();
    setNetClockOffset(60);
    EXPECT_FALSE(binding->allowDCFailover());
    EXPECT_EQ(RecordCapture::count("Binding (current server(GC=0) 'dc1.heal.test' disconnected at "
                                   + std::to_string(failed)
                                   + ") to domain 'HEAL.TEST' will attempt to failover in 60s."),
              1u);
    setNetClockOffset(121);
    EXPECT_TRUE(binding->allowDCFailover());
    script->forgetCalls();
    binding->tryReconnect("dc2.heal.test", "");
    ASSERT_EQ(script->calls("connect").size(), 1u);
    EXPECT_FALSE(script->calls("connect")[0].preferredOnly);
}

TEST_F(HealingState, EffectiveDelayOfTheDomain)
{
    struct Case {
        const char* global;
        const char* domain;
        int lastRefused;  // seconds after the failure; -1: never refused
    };
    const Case cases[] = {
        {"90s", "", 60},  // the global key in whole minutes
        {"2", "0", -1},   // off for this domain only
        {"", "1", 60},
        {"0", "3m", 180},
        {"2", "-1", -1},
        {"-1", "", -1},
    };
    // Every binding fails in the same second, so the shifted clock gives
    // each the exact age the row names.
    std::vector<std::unique_ptr<ADHealingBinding>> bindings;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        bindings.push_back(test::scriptedHealing(script));
    test::atFreshSecond();
    for (auto& binding : bindings)
        binding->unexpectedDisconnect("gone");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.global) + " / " + c.domain);
        ScopedKey global(kDelayKey, c.global);
        ScopedKey domain(kDomainDelayKey, c.domain);
        ADHealingBinding& binding = *bindings[i];
        if (c.lastRefused < 0) {
            setNetClockOffset(0);
            EXPECT_TRUE(binding.allowDCFailover());
            continue;
        }
        setNetClockOffset(c.lastRefused);
        EXPECT_FALSE(binding.allowDCFailover());
        setNetClockOffset(c.lastRefused + 1);
        EXPECT_TRUE(binding.allowDCFailover());
    }
}

TEST_F(HealingState, IdleClose)
{
    struct Case {
        const char* idle;
        int32_t seconds;
        int keptAt;    // the last age time that keeps the connection; -1: none
        int closedAt;  // the first that closes it
    };
    const Case cases[] = {
        {"", 300, 300, 301},
        {"0", 0, 0, 1},
        {"-1", -1, -1, 0},
        {"2m", 120, 120, 121},
    };
    std::vector<std::unique_ptr<ADHealingBinding>> bindings;
    for (const Case& c : cases) {
        ScopedKey idle("agentrix.binding.idle.time", c.idle);
        bindings.push_back(test::scriptedHealing(script));
        EXPECT_EQ(bindings.back()->idleTime(), c.seconds) << c.idle;
        bindings.back()->age();
        EXPECT_EQ(bindings.back()->connectionState(), ADHealingBinding::NotConnected)
            << "only a connected binding closes";
    }
    // Every binding connects in the same second.
    test::atFreshSecond();
    for (auto& binding : bindings)
        read(*binding);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.idle);
        ADHealingBinding& binding = *bindings[i];
        RecordCapture capture("base.bind.healing");
        if (c.keptAt >= 0) {
            setNetClockOffset(c.keptAt);
            binding.age();
            EXPECT_EQ(binding.connectionState(), ADHealingBinding::Connected);
        }
        setNetClockOffset(c.closedAt);
        binding.age();
        EXPECT_EQ(binding.connectionState(), ADHealingBinding::IdleClosed);
        EXPECT_EQ(RecordCapture::count("Binding 'dc1.heal.test' idle for " + std::to_string(c.seconds)
                                       + " seconds - closing"),
                  1u);
        EXPECT_EQ(binding.lastActivityTime(), 0);
    }
}

TEST_F(HealingState, SwitchDomainKeepsEverythingButTheDomain)
{
    auto binding = test::scriptedHealing(script, "dc1.heal.test", true);
    read(*binding);
    binding->unexpectedDisconnect("gone");
    binding->switchDomain("other.test");
    EXPECT_EQ(binding->connectionState(), ADHealingBinding::NotConnected);
    EXPECT_EQ(binding->getDomain(), "OTHER.TEST");
    EXPECT_EQ(binding->getServer(), "dc1.heal.test");
    EXPECT_EQ(binding->getCacheName(), "FILE:/nonexistent/heal.cache");
    EXPECT_EQ(binding->getKerberosContext(), nullptr);
    EXPECT_TRUE(binding->isGC());
    EXPECT_EQ(binding->getSite(), "");
    EXPECT_EQ(binding->lastActivityTime(), 0);
    EXPECT_EQ(binding->lastUnexpectedDisconnectTime(), 0);
}

TEST_F(HealingState, SetBindingClearsTheTimesOnlyForAnotherServer)
{
    for (const char* server : {"dc1.heal.test", "dc2.heal.test"}) {
        SCOPED_TRACE(server);
        auto binding = test::scriptedHealing(script);
        read(*binding);
        binding->unexpectedDisconnect("gone");
        const int64_t activity = binding->lastActivityTime();
        const int64_t failure = binding->lastUnexpectedDisconnectTime();
        binding->setBinding(std::make_unique<test::HealingScriptBinding>(script, "heal.test", false, server));
        const bool same = std::string(server) == "dc1.heal.test";
        EXPECT_EQ(binding->lastActivityTime(), same ? activity : 0);
        EXPECT_EQ(binding->lastUnexpectedDisconnectTime(), same ? failure : 0);
        EXPECT_EQ(binding->connectionState(), ADHealingBinding::Disconnected);
        EXPECT_TRUE(binding->hasThisBindingEverConnectedToAnyServer());
        EXPECT_EQ(binding->getServer(), server);
    }
}

TEST_F(HealingState, CloneOfADisconnectedBindingWorks)
{
    auto source = test::scriptedHealing(script, "dc1.heal.test", true);
    read(*source);
    source->unexpectedDisconnect("gone");
    RecordCapture capture("base.bind.healing");
    ADHealingBinding clone("child.heal.test", *source);
    EXPECT_EQ(RecordCapture::count("creating cloned binding to CHILD.HEAL.TEST:dc1.heal.test(GC)"), 1u);
    EXPECT_EQ(clone.connectionState(), ADHealingBinding::NotConnected);
    EXPECT_TRUE(clone.isHealthy());
    EXPECT_FALSE(clone.hasThisBindingEverConnectedToAnyServer());
    EXPECT_EQ(clone.getServer(), "dc1.heal.test");
    EXPECT_TRUE(clone.isGC());
    EXPECT_EQ(clone.getCacheName(), source->getCacheName());

    clone.setBinding(std::make_unique<test::HealingScriptBinding>(script, "child.heal.test", true, clone.getServer()));
    script->forgetCalls();
    EXPECT_NO_THROW(read(clone));
    EXPECT_EQ(clone.connectionState(), ADHealingBinding::Connected);
    ASSERT_EQ(script->calls("connect").size(), 1u);
    EXPECT_EQ(script->calls("connect")[0].server, "dc1.heal.test");
    EXPECT_EQ(source->connectionState(), ADHealingBinding::Disconnected);
}

TEST_F(HealingState, IsUsable)
{
    struct Case {
        const char* what;
        StepOutcome outcome;
        bool usable;
        State state;
    };
    const Case cases[] = {
        {"connects", StepOutcome::ok(), true, ADHealingBinding::Connected},
        {"server down", StepOutcome::ldap(-1), false, ADHealingBinding::Disconnected},
        {"unknown client", StepOutcome::kerberos(KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN), true, ADHealingBinding::NotConnected},
        {"outside the library's failures", StepOutcome::foreign(), false, ADHealingBinding::Disconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto binding = test::scriptedHealing(script);
        script->push("connect", c.outcome);
        EXPECT_EQ(binding->isUsable(), c.usable);
        EXPECT_EQ(binding->connectionState(), c.state);
    }
    // Once connected it only reports.
    auto binding = test::scriptedHealing(script);
    ASSERT_TRUE(binding->isUsable());
    binding->close();
    script->forgetCalls();
    EXPECT_TRUE(binding->isUsable());
    EXPECT_TRUE(script->calls("connect").empty());
}

}  // namespace
}  // namespace vexo
