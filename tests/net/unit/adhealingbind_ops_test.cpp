// The self-healing binding's directory operations over a scripted
// ADBinding: what is retried and what is reported, the log lines of each
// operation, the doubled time-outs of a second attempt, and the read-back
// of a write whose second attempt was refused.
#include "binding/adhealingbind.h"
#include "binding/ldapbind.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "tests/net/fresh_second.h"
#include "tests/net/healing_script.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::StepOutcome;
using test::RecordCapture;
using test::Script;
using test::ScopedKey;
using State = ADHealingBinding::ConnectionState;

constexpr const char* kDN = "CN=x,DC=heal,DC=test";

class HealingOps : public ::testing::Test {
protected:
    void SetUp() override { setNetClockOffset(0); }
    void TearDown() override { setNetClockOffset(0); }

    // A binding connected once, its script's record emptied.
    std::unique_ptr<ADHealingBinding> connected()
    {
        auto binding = test::scriptedHealing(script);
        binding->fetch(kDN, nullptr, "(objectClass=*)", false);
        script->forgetCalls();
        return binding;
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
};

void readOnce(ADHealingBinding& binding)
{
    binding.fetch(kDN, nullptr, "(objectClass=*)", false);
}

// What a call raised: the code of an LDAPException, "dns" for the DNS
// failure, "" when it returned.
std::string healingOutcome(const std::function<void()>& call)
{
    try {
        call();
    } catch (const LDAPException& error) {
        return std::to_string(error.rc());
    } catch (const DNSUnavailableException&) {
        return "dns";
    }
    return "";
}

TEST_F(HealingOps, RetryMatrix)
{
    struct Case {
        const char* what;
        std::vector<StepOutcome> attempts;  // of fetch, in order
        std::string raised;
        std::size_t tries;
        State state;
        bool retryLogged;
    };
    const Case cases[] = {
        {"server down, then success", {StepOutcome::ldap(-1)}, "", 2, ADHealingBinding::Connected, true},
        {"time-out, then no such object", {StepOutcome::ldap(-5), StepOutcome::ldap(32)}, "32", 2, ADHealingBinding::Connected,
         true},
        {"time-out, then server down", {StepOutcome::ldap(-5), StepOutcome::ldap(-1)}, "-5", 2, ADHealingBinding::Disconnected,
         true},
        {"unavailable is not retried", {StepOutcome::ldap(52)}, "52", 1, ADHealingBinding::Disconnected, false},
        {"connect error is not retried", {StepOutcome::ldap(-11)}, "-11", 1, ADHealingBinding::Disconnected, false},
        {"no such object is not retried", {StepOutcome::ldap(32)}, "32", 1, ADHealingBinding::Connected, false},
        {"DNS down is not retried", {StepOutcome::dns()}, "dns", 1, ADHealingBinding::Connected, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto binding = connected();
        for (const StepOutcome& outcome : c.attempts)
            script->push("fetch", outcome);
        RecordCapture capture("base.bind.healing");
        EXPECT_EQ(healingOutcome([&] { readOnce(*binding); }), c.raised);
        EXPECT_EQ(script->calls("fetch").size(), c.tries);
        EXPECT_EQ(binding->connectionState(), c.state);
        EXPECT_EQ(RecordCapture::count("Retrying fetch after failure (DC:dc1.heal.test): fetch : scripted "), c.retryLogged ? 1u : 0u);
        // The second attempt reconnects first.
        EXPECT_EQ(script->calls("connect").size(), c.retryLogged ? 1u : 0u);
    }
}

TEST_F(HealingOps, BothAttemptsWithoutServer)
{
    auto binding = connected();
    script->push("fetch", StepOutcome::ldap(-5));
    script->push("fetch", StepOutcome::ldap(-1));
    RecordCapture capture("base.bind.healing");
    EXPECT_EQ(healingOutcome([&] { readOnce(*binding); }), "-5");
    EXPECT_EQ(RecordCapture::count("Second attempt at fetch failed: fetch : scripted -1"), 1u);
    EXPECT_EQ(RecordCapture::count("LDAP fetch CN=x,DC=heal,DC=test failed: fetch : scripted -5"), 1u);
    EXPECT_EQ(RecordCapture::count("Lost connection to dc1.heal.test. Running in disconnected mode: fetch : scripted -5"),
              1u);
    // The next operation is refused without a connect.
    script->forgetCalls();
    EXPECT_EQ(healingOutcome([&] { readOnce(*binding); }), "-1");
    EXPECT_TRUE(script->calls().empty());
}

TEST_F(HealingOps, ReconnectOfTheSecondAttemptFails)
{
    auto binding = connected();
    script->push("fetch", StepOutcome::ldap(-1));
    script->push("connect", StepOutcome::ldap(-11));
    RecordCapture capture("base.bind.healing");
    EXPECT_EQ(healingOutcome([&] { readOnce(*binding); }), "-1") << "the first failure is reported";
    EXPECT_EQ(binding->connectionState(), ADHealingBinding::Disconnected);
    // Entered inside the reconnect, then again for the reported failure.
    EXPECT_EQ(RecordCapture::count("Lost connection to dc1.heal.test. Running in disconnected mode: "), 2u);
}

TEST_F(HealingOps, DnsFailureIsNotLoggedButItsTimeRecorded)
{
    auto binding = connected();
    test::atFreshSecond();
    const int64_t now = netNow();
    script->push("fetch", StepOutcome::dns());
    RecordCapture capture("base.bind.healing");
    EXPECT_EQ(healingOutcome([&] { readOnce(*binding); }), "dns");
    EXPECT_TRUE(RecordCapture::take().empty());
    EXPECT_EQ(binding->lastUnexpectedDisconnectTime(), now);
    EXPECT_EQ(binding->connectionState(), ADHealingBinding::Connected);
}

TEST_F(HealingOps, SecondAttemptStaysOnTheServerWhileTheDelayRuns)
{
    ScopedKey delay("agentrix.binding.dc.failover.delay", "5");
    auto binding = connected();
    script->push("fetch", StepOutcome::ldap(-1));
    readOnce(*binding);
    ASSERT_EQ(script->calls("connect").size(), 1u);
    EXPECT_TRUE(script->calls("connect")[0].preferredOnly);
}

TEST_F(HealingOps, LinesOfEachOperation)
{
    ADObject entry(kDN);
    const std::string ext = entry.extendedDN();
    const boost::shared_ptr<PagedObjectListImpl> paged(
        new PagedObjectListImpl(nullptr, "DC=heal,DC=test", "(cn=p*)", nullptr, 2, 0, 50, false));
    PagedObjectListImpl::init();  // the destructor counts it off
    struct Case {
        const char* name;  // in the retry lines
        std::function<void(ADHealingBinding&)> call;
        std::string failure;  // the failure line, error text "<op> : scripted 53"
    };
    const std::string error = " : scripted 53";
    const Case cases[] = {
        {"fetch", [&](ADHealingBinding& b) { b.fetch(kDN, nullptr, "(cn=*)", false); },
         "LDAP fetch CN=x,DC=heal,DC=test failed: fetch" + error},
        {"search", [&](ADHealingBinding& b) { b.search("(cn=s*)", "DC=heal,DC=test", nullptr, 2, 0, false, false); },
         "LDAP search DC=heal,DC=test:(cn=s*) failed: search" + error},
        {"children", [&](ADHealingBinding& b) { b.children(entry, nullptr); },
         "LDAP children " + ext + " failed: children" + error},
        {"add", [&](ADHealingBinding& b) { b.add(entry); }, "LDAP add " + ext + " failed: add" + error},
        {"rename", [&](ADHealingBinding& b) { b.rename(entry, "y"); }, "rename " + ext + " (y) LDAP unavailable"},
        {"update", [&](ADHealingBinding& b) { b.update(entry, -1); }, "LDAP update " + ext + " failed: update" + error},
        {"remove", [&](ADHealingBinding& b) { b.remove(entry, true); }, "LDAP remove " + ext + " failed: remove" + error},
        {"doPagedSearch", [&](ADHealingBinding& b) { b.doPagedSearch(paged, 25); },
         "LDAP doPagedSearch ((cn=p*), 25) failed: doPagedSearch" + error},
        {"doPagedSearch", [&](ADHealingBinding& b) { b.doPagedSearch(*paged, 30); },
         "LDAP doPagedSearch ((cn=p*), 30) failed: doPagedSearch" + error},
        {"pagedSearch", [&](ADHealingBinding& b) { b.pagedSearch(40, "(cn=q*)", "DC=heal,DC=test", nullptr, false); },
         "LDAP pagedSearch(40, (cn=q*), DC=heal,DC=test, \"\") failed: pagedSearch" + error},
        {"getAttributeValues", [&](ADHealingBinding& b) { b.getAttributeValues(entry, "member", false); },
         "LDAP getAttributeValues CN=x,DC=heal,DC=test (member) failed: getAttributeValues" + error},
        {"move", [&](ADHealingBinding& b) { b.move(entry, "OU=o,DC=heal,DC=test"); },
         "LDAP move " + ext + " (OU=o,DC=heal,DC=test) failed: move" + error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        auto binding = connected();
        RecordCapture capture("base.bind.healing");
        script->push(c.name, StepOutcome::ldap(-1));
        EXPECT_NO_THROW(c.call(*binding));
        EXPECT_EQ(RecordCapture::count(std::string("Retrying ") + c.name + " after failure (DC:dc1.heal.test): " + c.name
                                       + " : scripted -1"),
                  1u);
        script->push(c.name, StepOutcome::ldap(-5));
        script->push(c.name, StepOutcome::ldap(53));
        EXPECT_EQ(healingOutcome([&] { c.call(*binding); }), "53");
        EXPECT_EQ(RecordCapture::count(std::string("Second attempt at ") + c.name + " failed: " + c.name + error), 1u);
        EXPECT_EQ(RecordCapture::count(c.failure), 1u);
        EXPECT_EQ(binding->connectionState(), ADHealingBinding::Connected);
    }
}

TEST_F(HealingOps, SecondAttemptRunsWithDoubledTimeouts)
{
    struct Case {
        long operation;
        long search;
        long doubledOperation;
        long doubledSearch;
    };
    const Case cases[] = {{10, 25, 20, 50}, {-1, 7, -1, 14}, {-1, -1, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        auto binding = test::scriptedHealing(script);
        auto scripted = std::make_unique<test::HealingScriptBinding>(script, "heal.test", false, "dc1.heal.test");
        scripted->setTimeout(c.operation, 0);
        scripted->setSearchTimeout(c.search, 0);
        binding->setBinding(std::move(scripted));
        script->forgetCalls();
        script->push("search", StepOutcome::ldap(-5));
        binding->search("(cn=*)", "", nullptr, 2, 0, false, false);
        binding->search("(cn=*)", "", nullptr, 2, 0, false, false);
        const std::vector<test::Call> calls = script->calls("search");
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].timeout, c.operation);
        EXPECT_EQ(calls[0].searchTimeout, c.search);
        EXPECT_EQ(calls[1].timeout, c.doubledOperation);
        EXPECT_EQ(calls[1].searchTimeout, c.doubledSearch);
        EXPECT_EQ(calls[2].timeout, c.operation) << "back after the second attempt";
        EXPECT_EQ(calls[2].searchTimeout, c.search);
        // The reconnect of the second attempt runs doubled as well.
        ASSERT_EQ(script->calls("connect").size(), 2u);
        EXPECT_EQ(script->calls("connect")[1].timeout, c.doubledOperation);
    }
}

TEST_F(HealingOps, DoubledTimeoutsEndWithAFailedSecondAttempt)
{
    auto binding = connected();
    script->push("fetch", StepOutcome::ldap(-5));
    script->push("fetch", StepOutcome::ldap(-1));
    healingOutcome([&] { readOnce(*binding); });
    binding->tryReconnect("", "");
    readOnce(*binding);
    const std::vector<test::Call> calls = script->calls("fetch");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].timeout, 2 * calls[0].timeout);
    EXPECT_EQ(calls[2].timeout, calls[0].timeout);
}

// A write whose first attempt lost its answer and whose second attempt was
// refused: the read-back decides.
TEST_F(HealingOps, RefusedRetryOfAnAppliedWrite)
{
    const std::string parent = "DC=heal,DC=test";
    struct Case {
        const char* what;
        const char* operation;
        std::function<void(Script&)> before;         // the directory before the call
        std::function<ADObject()> entry;             // what the caller passes
        std::function<void(ADHealingBinding&, ADObject)> call;
        StepOutcome first;
        int refusal;
        bool applied;  // the call returns
    };
    auto newUser = [] {
        ADObject e("CN=new,DC=heal,DC=test");
        e["objectClass"].add("user");
        e["description"].add("made here");
        return e;
    };
    auto existing = [](Script& s) {
        s.put("CN=x,DC=heal,DC=test", {{"objectClass", {"user"}}, {"member", {"a", "b"}}});
    };
    auto oldEntry = [] {
        ADObject e(kDN);
        e.get()->m_attributes.clear();
        e.get()->m_attributes["_dn"].m_values = {kDN};
        return e;
    };
    auto withChange = [](const char* name, std::vector<std::string> values) {
        return [=] {
            ADObject e(kDN);
            ADAttribute& attribute = e[name];
            attribute.m_values.assign(values.begin(), values.end());
            attribute.m_dirty = true;
            return e;
        };
    };
    const Case cases[] = {
        {"add applied", "add", [](Script&) {}, newUser, [](ADHealingBinding& b, ADObject e) { b.add(e); },
         StepOutcome::ldap(-5, true), LDAP_ALREADY_EXISTS, true},
        {"add of an entry that existed with other values", "add",
         [](Script& s) { s.put("CN=new,DC=heal,DC=test", {{"objectClass", {"user"}}, {"description", {"older"}}}); },
         newUser, [](ADHealingBinding& b, ADObject e) { b.add(e); }, StepOutcome::ldap(-5), LDAP_ALREADY_EXISTS, false},
        {"rename applied", "rename", existing, oldEntry, [](ADHealingBinding& b, ADObject e) { b.rename(e, "y"); },
         StepOutcome::ldap(-1, true), LDAP_NO_SUCH_OBJECT, true},
        {"rename onto an entry that exists", "rename",
         [&](Script& s) {
             existing(s);
             s.put("CN=y,DC=heal,DC=test", {{"objectClass", {"user"}}});
         },
         oldEntry, [](ADHealingBinding& b, ADObject e) { b.rename(e, "y"); }, StepOutcome::ldap(-1), LDAP_ALREADY_EXISTS,
         false},
        {"move applied", "move", existing, oldEntry,
         [](ADHealingBinding& b, ADObject e) { b.move(e, "OU=o,DC=heal,DC=test"); }, StepOutcome::ldap(-5, true),
         LDAP_ALREADY_EXISTS, true},
        {"move of an entry still in place", "move", existing, oldEntry,
         [](ADHealingBinding& b, ADObject e) { b.move(e, "OU=o,DC=heal,DC=test"); }, StepOutcome::ldap(-5),
         LDAP_NO_SUCH_OBJECT, false},
        {"remove applied", "remove", existing, oldEntry, [](ADHealingBinding& b, ADObject e) { b.remove(e, false); },
         StepOutcome::ldap(-1, true), LDAP_NO_SUCH_OBJECT, true},
        {"remove refused otherwise", "remove", existing, oldEntry,
         [](ADHealingBinding& b, ADObject e) { b.remove(e, false); }, StepOutcome::ldap(-1), LDAP_NOT_ALLOWED_ON_NONLEAF,
         false},
        {"values added", "update", existing, withChange("member", {"c"}),
         [](ADHealingBinding& b, ADObject e) { b.update(e, LDAP_MOD_ADD); }, StepOutcome::ldap(-5, true),
         LDAP_TYPE_OR_VALUE_EXISTS, true},
        {"values to add partly there", "update", existing, withChange("member", {"b", "c"}),
         [](ADHealingBinding& b, ADObject e) { b.update(e, LDAP_MOD_ADD); }, StepOutcome::ldap(-5),
         LDAP_TYPE_OR_VALUE_EXISTS, false},
        {"values deleted", "update", existing, withChange("member", {"a"}),
         [](ADHealingBinding& b, ADObject e) { b.update(e, LDAP_MOD_DELETE); }, StepOutcome::ldap(-1, true),
         LDAP_NO_SUCH_ATTRIBUTE, true},
        {"values to delete still there", "update", existing, withChange("member", {"a", "z"}),
         [](ADHealingBinding& b, ADObject e) { b.update(e, LDAP_MOD_DELETE); }, StepOutcome::ldap(-1),
         LDAP_NO_SUCH_ATTRIBUTE, false},
        {"whole attribute deleted", "update", existing, withChange("member", {}),
         [](ADHealingBinding& b, ADObject e) { b.update(e, -1); }, StepOutcome::ldap(-1, true), LDAP_NO_SUCH_ATTRIBUTE,
         true},
        {"replace is never checked", "update", existing, withChange("member", {"q"}),
         [](ADHealingBinding& b, ADObject e) { b.update(e, LDAP_MOD_REPLACE); }, StepOutcome::ldap(-1, true),
         LDAP_NO_SUCH_ATTRIBUTE, false},
        {"add refused with another code", "add", [](Script&) {}, newUser,
         [](ADHealingBinding& b, ADObject e) { b.add(e); }, StepOutcome::ldap(-5, true), LDAP_NO_SUCH_OBJECT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = std::make_shared<Script>();
        c.before(*script);
        auto binding = connected();
        ADObject entry = c.entry();
        script->push(c.operation, c.first);
        script->push(c.operation, StepOutcome::ldap(c.refusal));
        RecordCapture capture("base.bind.healing");
        const std::string raised = healingOutcome([&] { c.call(*binding, entry); });
        EXPECT_EQ(raised, c.applied ? "" : std::to_string(c.refusal));
        EXPECT_EQ(RecordCapture::count(std::string("Write ") + c.operation
                                       + " applied by the first attempt (DC:dc1.heal.test)"),
                  c.applied ? 1u : 0u);
        EXPECT_EQ(RecordCapture::count(std::string("Second attempt at ") + c.operation + " failed"),
                  c.applied ? 0u : 1u);
        EXPECT_EQ(binding->connectionState(), ADHealingBinding::Connected);
        if (c.applied) {
            for (const auto& [name, attribute] : entry.attributes())
                EXPECT_FALSE(attribute.m_dirty && name[0] != '_') << name << " left dirty";
        }
    }
}

TEST_F(HealingOps, ReadBackMissingEntryAsServerError)
{
    // A server answers a read of a missing DN with 32: a rename whose old
    // DN is gone holds all the same.
    script->missingIsError = true;
    script->put(kDN, {{"objectClass", {"user"}}});
    auto binding = connected();
    ADObject entry(kDN);
    script->push("rename", StepOutcome::ldap(-5, true));
    script->push("rename", StepOutcome::ldap(LDAP_NO_SUCH_OBJECT));
    EXPECT_EQ(healingOutcome([&] { binding->rename(entry, "y"); }), "");
    EXPECT_TRUE(script->has("CN=y,DC=heal,DC=test"));
}

TEST(HealingRetryable, OnlyLostServerAndTimeout)
{
    struct Case {
        std::function<void()> raise;
        bool retryable;
        bool unavailable;
    };
    const Case cases[] = {
        {[] { throw LDAPException(__FILE__, __LINE__, "down", -1); }, true, true},
        {[] { throw LDAPException(__FILE__, __LINE__, "time-out", -5); }, true, true},
        {[] { throw LDAPException(__FILE__, __LINE__, "connect", -11); }, false, true},
        {[] { throw LDAPException(__FILE__, __LINE__, "busy", 51); }, false, true},
        {[] { throw LDAPException(__FILE__, __LINE__, "unavailable", 52); }, false, true},
        {[] { throw LDAPNoSuchObjectException(__FILE__, __LINE__, "gone", 32); }, false, false},
        {[] { throw DNSUnavailableException(__FILE__, __LINE__, "DNS is down", 0); }, false, true},
        {[] { throw KerberosException(-1, "minus one", __FILE__, __LINE__); }, false, false},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const VEXOException& error) {
            SCOPED_TRACE(error.what());
            EXPECT_EQ(ADHealingBinding::isRetryable(error), c.retryable);
            EXPECT_EQ(isServerUnavailable(&error), c.unavailable);
        }
    }
}

}  // namespace
}  // namespace vexo
