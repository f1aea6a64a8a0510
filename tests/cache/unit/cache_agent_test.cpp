// The agent's members that the caching binding calls (through CacheAgent)
// and that make its bindings: the connection test, the binding table, the
// request for a new TGT, the lookups, post-start and the machine's
// initial credentials.
#include <gtest/gtest.h>

#include <algorithm>

#include <krb5/krb5.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "adobject/adobject.h"
#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "binding/dnhelpers.h"
#include "msrpc/ntlmdomainmap.h"
#include "net/dnscache.h"
#include "wire/sid.h"
#include "tests/cache/support/cachebind_fixture.h"
#include "wire/guid.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

class CacheAgentMembers : public CacheBindingFixture {
protected:
    void SetUp() override
    {
        CacheBindingFixture::SetUp();
        m_agent = std::make_unique<ADAgent>(false);
        m_agent->forest = "FOREST.TEST";
        m_agent->dcCache = &dcCache();
        m_agent->gcCache = &gcCache();
        // Credentials as a command-line tool's cache gives them: connects
        // never go to the machine keytab.
        m_agent->haveInitCreds = true;
        m_agent->tgtEndTime = m_agent->getTOD() + 3600;
        // Should a test reach the keytab anyway, it stops at the name.
        m_agent->machinePrincipal = "host/x@Y@Z";
        // The first connect of dcBinding completes the start-up on it.
        directory->put(Guid("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "",
                       {{"rootDomainNamingContext", {"DC=vexo,DC=test"}},
                        {"configurationNamingContext", {"CN=Configuration,DC=vexo,DC=test"}}});
    }
    void TearDown() override
    {
        m_agent.reset();
        setDnsUp(true);
        CacheBindingFixture::TearDown();
    }
    ADAgent& adAgent() { return *m_agent; }
    // The binding of a domain over the scripted directory.
    ADCacheBinding* scripted(const std::string& domain)
    {
        ADCacheBinding* binding = m_agent->getBinding(domain);
        binding->setBinding(
            std::make_unique<DirectoryBinding>(directory, binding->getDomain(), binding->isGC(), kBindServer));
        return binding;
    }
    void knows(const std::string& domain)
    {
        ADObject entry;
        entry["cn"] = domain;
        m_agent->domainInfo->push_back(entry);
    }

private:
    std::unique_ptr<ADAgent> m_agent;
};

TEST_F(CacheAgentMembers, IsConnectedTable)
{
    ADAgent& agent = adAgent();
    ADCacheBinding* binding = agent.getBinding("VEXO.TEST");
    struct Case {
        const char* what;
        bool dnsUp;
        bool hasBinding;
        bool started;
        ADHealingBinding::ConnectionState state;
        bool connected;
    };
    const Case cases[] = {
        {"healthy", true, true, true, ADHealingBinding::Connected, true},
        {"not connected yet counts as healthy", true, true, true, ADHealingBinding::NotConnected, true},
        {"disconnected", true, true, true, ADHealingBinding::Disconnected, false},
        {"DNS down", false, true, true, ADHealingBinding::Connected, false},
        {"no dcBinding", true, false, true, ADHealingBinding::Connected, false},
        {"not started", true, true, false, ADHealingBinding::Connected, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setDnsUp(c.dnsUp);
        agent.dcBinding = c.hasBinding ? binding : nullptr;
        agent.started = c.started;
        binding->setState(c.state);
        EXPECT_EQ(agent.isConnected(), c.connected);
    }
    setDnsUp(true);
    // The caching binding asks through the interface.
    agent.dcBinding = binding;
    agent.started = true;
    binding->setState(ADHealingBinding::Connected);
    CacheAgent& asCacheAgent = agent;
    EXPECT_TRUE(asCacheAgent.isConnected());
}

TEST_F(CacheAgentMembers, GetBindingTable)
{
    ADAgent& agent = adAgent();
    // Before start-up every domain is known.
    ADCacheBinding* first = agent.getBinding("vexo.test");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getDomain(), "VEXO.TEST");
    EXPECT_FALSE(first->isGC());
    EXPECT_EQ(first->agent, &agent);
    EXPECT_EQ(first->cache, &dcCache());
    EXPECT_EQ(first->getCacheName(), agent.machineCCache);
    EXPECT_EQ(agent.getBinding("VEXO.TEST"), first) << "one binding per domain, whatever its case";
    EXPECT_EQ(agent.bindings.size(), 1U);

    // After start-up only known domains; "$" needs no domain information.
    agent.started = true;
    ASSERT_TRUE(agent.domainInfo->empty());
    ADCacheBinding* gc = agent.getBinding("$");
    ASSERT_NE(gc, nullptr);
    EXPECT_TRUE(gc->isGC());
    EXPECT_EQ(gc->getDomain(), "FOREST.TEST");
    EXPECT_EQ(gc->cache, &gcCache());
    try {
        agent.getBinding("x");
        ADD_FAILURE() << "an unknown domain got a binding";
    } catch (const KerberosException& error) {
        EXPECT_STREQ(error.what(), "No such domain: x");
        EXPECT_EQ(error.rc(), static_cast<int>(KRB5_REALM_UNKNOWN));
    }
    knows("OTHER.TEST");
    EXPECT_NE(agent.getBinding("other.test"), nullptr);
    EXPECT_EQ(agent.bindings.size(), 3U);
}

TEST_F(CacheAgentMembers, GetBindingFailureIsLoggedAndRethrown)
{
    ADAgent& agent = adAgent();
    BindingHelpers* registered = setBindingHelpers(nullptr);
    RecordCapture capture("base.adagent");
    EXPECT_THROW(agent.getBinding("VEXO.TEST"), NotFoundException);
    setBindingHelpers(registered);
    EXPECT_EQ(capture.count("Create binding to VEXO.TEST failed: caching binding refused: no object helpers are "
                            "registered"),
              1U);
    EXPECT_TRUE(agent.bindings.empty());
}

TEST_F(CacheAgentMembers, SetReacquireTgtNeverWaits)
{
    ADAgent& agent = adAgent();
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        agent.initCredsMutex.lock();
        held = true;
        while (!release)
            std::this_thread::yield();
        agent.initCredsMutex.unlock();
    });
    while (!held)
        std::this_thread::yield();
    RecordCapture capture("base.adagent");
    EXPECT_FALSE(agent.setReacquireTGT()) << "the flag is left as it was";
    EXPECT_FALSE(agent.reacquireTGT);
    release = true;
    holder.join();
    EXPECT_EQ(capture.count("Cannot acquire lock for getInitCreds(), this mean getInitCreds() is updating TGT; so we "
                            "are good!"),
              1U);
    EXPECT_TRUE(agent.setReacquireTGT());
    EXPECT_TRUE(agent.reacquireTGT);
}

TEST_F(CacheAgentMembers, FindByDN)
{
    ADAgent& agent = adAgent();
    const Guid guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f4");
    const std::string dn = "CN=ann,CN=Users,DC=vexo,DC=test";
    directory->put(guid, dn, {{"uSNChanged", {"1"}}});
    scripted("VEXO.TEST");
    // The first connect completes start-up: from then on only known domains.
    knows("VEXO.TEST");
    // Without 0x001 every find asks the directory.
    const CacheOps ops = 0x002;
    RecordCapture capture("base.adagent");
    ADObject found = agent.find(dn, nullptr, ops);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.getGuid(), guid);
    EXPECT_EQ(capture.count("Find DN: " + dn + " (2)"), 1U);
    // An extended DN is fetched by its GUID.
    agent.find(guid.toExtendedDN() + ";" + dn, nullptr, ops);
    const std::vector<DirectoryCall> calls = directory->calls("fetch");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].base, dn);
    EXPECT_EQ(calls[0].filter, "(objectclass=*)");
    EXPECT_EQ(calls[1].base, guid.toExtendedDN());
    // A domain whose realm cannot be located: nothing.
    agent.started = true;
    EXPECT_FALSE(agent.find("CN=x,DC=nowhere,DC=test", nullptr, ops));
}

// findObject over the forms of ADNames, with one controller binding per
// domain: account names are searched by sAMAccountName, UPNs by
// userPrincipalName; DNs and GUID forms are fetched, a SID of no known
// domain is searched in the SID histories. The last call made answered.
TEST_F(CacheAgentMembers, FindObjectByEveryNameForm)
{
    ADAgent& agent = adAgent();
    agent.domain = "VEXO.TEST";
    agent.ntlmDomainMap->addMap("vexo.test", "VEXOLAB");
    const Guid guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f9");
    const std::string dn = "CN=bob,CN=Users,DC=vexo,DC=test";
    directory->put(guid, dn,
                   {{"uSNChanged", {"1"}},
                    {"sAMAccountName", {"bob"}},
                    {"objectCategory", {"CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test"}}});
    agent.dcBinding = scripted("VEXO.TEST");
    // Forms without a domain (GUID, SID) are asked only where a global
    // catalog is at hand.
    agent.gcBinding = scripted("$");
    knows("VEXO.TEST");
    const std::string sidForm = SID("S-1-5-21-1-2-3-1105").toDN();
    directory->answerEmpty(sidForm);
    directory->listFor(buildSearchByNameFilter("Person", "sAMAccountName", "bob"), {dn});
    directory->listFor(buildSearchByNameFilter("Person", "userPrincipalName", "robert@vexo.test"), {dn});
    struct Case {
        const char* what;
        std::string name;
        const char* operation;  // the directory call made
        std::string text;       // its filter (search) or DN (fetch)
        bool found;
    };
    const Case cases[] = {
        {"SAM", "bob", "search", buildSearchByNameFilter("Person", "sAMAccountName", "bob"), true},
        {"NTLM", "VEXOLAB\\bob", "search", buildSearchByNameFilter("Person", "sAMAccountName", "bob"), true},
        // Tried as an account of the domain first, then as a UPN.
        {"UPN", "robert@vexo.test", "search",
         buildSearchByNameFilter("Person", "userPrincipalName", "robert@vexo.test"), true},
        {"FQDN", dn, "fetch", dn, true},
        {"GUID", guid.toExtendedDN(), "fetch", guid.toExtendedDN(), true},
        // Neither the SID's domain nor its history knows it.
        {"SID", sidForm, "search",
         buildSearchByNameFilter("*", "sIDHistory", SID("S-1-5-21-1-2-3-1105").toEscapedString()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        directory->forgetCalls();
        CacheOps ops = 0x002;
        ADObject found = agent.findObject(c.name, "Person", false, ops);
        EXPECT_EQ(static_cast<bool>(found) && found.getGuid() == guid, c.found);
        const std::vector<DirectoryCall> calls = directory->calls(c.operation);
        // A name nothing finds ends with the display-name and cn searches.
        const auto asked = std::find_if(calls.begin(), calls.end(), [&c](const DirectoryCall& call) {
            return (c.operation == std::string("search") ? call.filter : call.base) == c.text;
        });
        ASSERT_NE(asked, calls.end());
        EXPECT_EQ(asked->server, kBindServer);
        if (c.found) {
            EXPECT_EQ(&*asked, &calls.back()) << "the last call made answered";
        }
    }
}

// By attribute: the domain first; the global catalog (a directory of its
// own here) only when given and the domain has none, the object then read
// from a controller of its own domain by its GUID.
TEST_F(CacheAgentMembers, FindByAttrAsksTheDomainThenTheGlobalCatalog)
{
    ADAgent& agent = adAgent();
    knows("VEXO.TEST");
    ADCacheBinding* domain = scripted("VEXO.TEST");
    auto catalog = std::make_shared<Directory>();
    ADCacheBinding* gc = agent.getBinding("$");
    gc->setBinding(std::make_unique<DirectoryBinding>(catalog, gc->getDomain(), true, "gc1.vexo.test"));
    const std::string staffFilter = buildSearchByNameFilter("Group", "sAMAccountName", "staff");
    const std::string otherFilter = buildSearchByNameFilter("Group", "sAMAccountName", "other");
    directory->put(Guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0a1"), "CN=staff,CN=Groups,DC=vexo,DC=test",
                   {{"uSNChanged", {"1"}}, {"sAMAccountName", {"staff"}}});
    directory->listFor(staffFilter, {"CN=staff,CN=Groups,DC=vexo,DC=test"});
    catalog->put(Guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0a2"), "CN=other,CN=Groups,DC=child,DC=vexo,DC=test",
                 {{"uSNChanged", {"1"}}, {"sAMAccountName", {"other"}}});
    catalog->listFor(otherFilter, {"CN=other,CN=Groups,DC=child,DC=vexo,DC=test"});
    knows("CHILD.VEXO.TEST");
    scripted("CHILD.VEXO.TEST");
    directory->put(Guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0a2"), "CN=other,CN=Groups,DC=child,DC=vexo,DC=test",
                   {{"uSNChanged", {"1"}}, {"sAMAccountName", {"other"}}, {"description", {"the domain's copy"}}});
    ADObject staff = agent.findbyAttr(domain, gc, "Group", "sAMAccountName", "staff", nullptr, 0x2);
    ASSERT_TRUE(staff);
    EXPECT_EQ(staff.getDN(), "CN=staff,CN=Groups,DC=vexo,DC=test");
    EXPECT_TRUE(catalog->calls("search").empty());

    ADObject other = agent.findbyAttr(domain, gc, "Group", "sAMAccountName", "other", nullptr, 0x2);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.getDN(), "CN=other,CN=Groups,DC=child,DC=vexo,DC=test");
    EXPECT_EQ(std::string(other["description"]), "the domain's copy");
    EXPECT_EQ(directory->calls("search").back().filter, otherFilter);
    EXPECT_EQ(catalog->calls("search").size(), 1U);
    EXPECT_EQ(catalog->calls("search").back().attrs, "1.1,objectCategory");
    EXPECT_EQ(directory->calls("fetch").back().base, Guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0a2").toExtendedDN());

    // Without a global catalog the domain's miss is the answer.
    EXPECT_FALSE(agent.findbyAttr(domain, nullptr, "Group", "sAMAccountName", "other", nullptr, 0x2));
    EXPECT_EQ(catalog->calls("search").size(), 1U);
}

// The outbound-only test by SID reads the domain list: the entry whose SID
// is the SID's domain.
TEST_F(CacheAgentMembers, OutboundTrustBySidTable)
{
    ADAgent& agent = adAgent();
    const auto listed = [&agent](const char* cn, const char* sid, const char* direction) {
        ADObject entry;
        entry["cn"] = cn;
        entry.setSID(sid);
        if (direction != nullptr)
            entry["trustDirection"] = direction;
        agent.domainInfo->push_back(entry);
    };
    listed("VEXO.TEST", "S-1-5-21-1-2-3", nullptr);
    listed("OUT.TEST", "S-1-5-21-7-8-9", "2");
    listed("BOTH.TEST", "S-1-5-21-4-5-6", "3");
    struct Case {
        const char* sid;
        bool def;
        bool outbound;
    };
    const Case cases[] = {
        // A domain's own SID is no account of it: its domain part is not
        // listed.
        {"S-1-5-21-7-8-9-1105", false, true},  {"S-1-5-21-7-8-9", false, false},
        {"S-1-5-21-4-5-6-1105", true, false},  {"S-1-5-21-1-2-3-500", true, false},
        {"S-1-5-21-9-9-9-1105", true, true},   {"S-1-5-21-9-9-9-1105", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        EXPECT_EQ(agent.isOutBoundTrust(SID(c.sid), c.def), c.outbound);
    }
    // The last discovery took no outbound trust: none is.
    agent.outboundTrustState = 2;
    EXPECT_FALSE(agent.isOutBoundTrust(SID("S-1-5-21-7-8-9-1105"), true));
}

TEST_F(CacheAgentMembers, FindByGuidWithoutTheCacheReadsTheJoinedDomain)
{
    ADAgent& agent = adAgent();
    const Guid guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f5");
    directory->put(guid, "CN=bob,CN=Users,DC=vexo,DC=test", {{"uSNChanged", {"1"}}});
    knows("VEXO.TEST");
    agent.dcBinding = scripted("VEXO.TEST");
    RecordCapture capture("base.adagent");
    // Without 0x001 the cache is not asked.
    ADObject found = agent.find(guid, nullptr, 0x002);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.getGuid(), guid);
    EXPECT_EQ(capture.count("Find GUID: " + guidToHex(guid.bytes()) + " (2)"), 1U);
    // The reference form of find by DN is a lookup by GUID (no domain to
    // take from it).
    found = agent.find(guid.toExtendedDN(), nullptr, 0x002);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.getGuid(), guid);
    const std::vector<DirectoryCall> calls = directory->calls("fetch");
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].base, "") << "the start-up's root DSE at the first connect";
    EXPECT_EQ(calls[1].base, "CN=Partitions,CN=Configuration,DC=VEXO,DC=TEST")
        << "the start-up's alternate UPN suffixes of the forest";
    EXPECT_EQ(calls[1].attrs, "uPNSuffixes");
    EXPECT_EQ(calls[2].base, guid.toExtendedDN());
    EXPECT_EQ(calls[3].base, guid.toExtendedDN());
    agent.dcBinding = nullptr;
}

TEST_F(CacheAgentMembers, FindByGuidTakesTheCachedCopyWith0x40)
{
    ADAgent& agent = adAgent();
    const Guid guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f6");
    directory->put(guid, "CN=cat,CN=Users,DC=vexo,DC=test", {{"uSNChanged", {"1"}}});
    knows("VEXO.TEST");
    agent.dcBinding = scripted("VEXO.TEST");
    // Nothing cached: the joined domain answers (and the copy is stored).
    ASSERT_TRUE(agent.find(guid, nullptr, 0x007));
    const std::size_t fetches = directory->calls("fetch").size();
    ADObject cached = agent.find(guid, nullptr, 0x041);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached.getGuid(), guid);
    EXPECT_EQ(directory->calls("fetch").size(), fetches) << "0x40 takes the cached copy unchecked";
    // Unknown GUID with 0x40: the cache's answer, null.
    EXPECT_FALSE(agent.find(Guid("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f7"), nullptr, 0x041));
    agent.dcBinding = nullptr;
}

TEST_F(CacheAgentMembers, FindOfAMalformedDN)
{
    ADAgent& agent = adAgent();
    RecordCapture capture("base.adagent");
    const CacheOps ops = 0x007;
    EXPECT_THROW(agent.find("CN=no domain here", nullptr, ops), BadDataException);
    EXPECT_EQ(capture.count("malformed DN CN=no domain here passed to find"), 1U);
    const std::vector<std::string> records = capture.matching("malformed DN");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].rfind("WARN", 0), 0U) << records[0];
}

TEST_F(CacheAgentMembers, PostStartAndInitialCredentials)
{
    ADAgent& agent = adAgent();
    EXPECT_FALSE(agent.isDaemonAgent());
    // While start runs, or after start-up: nothing.
    agent.starting = true;
    agent.postStart();
    EXPECT_FALSE(agent.started);
    agent.starting = false;
    // Without the bindings of start there is nothing to complete.
    agent.postStart();
    EXPECT_FALSE(agent.started);
    agent.dcBinding = scripted("VEXO.TEST");
    // Credentials that cannot be had (a principal that does not parse):
    // re-thrown, start-up not marked done.
    agent.haveInitCreds = false;
    EXPECT_THROW(agent.postStart(), KerberosException);
    EXPECT_FALSE(agent.started);
    EXPECT_FALSE(agent.postStartRunning);
    // Credentials acquired once and not stale: the root DSE completes it.
    agent.haveInitCreds = true;
    agent.postStart();
    EXPECT_TRUE(agent.started);
    EXPECT_EQ(agent.getForest(), "VEXO.TEST");
    agent.dcBinding = nullptr;
    agent.getInitCreds(true, true, false);
    // A stale TGT with the stale check is acquired again (and fails here).
    agent.tgtEndTime = agent.getTOD() - 10;
    EXPECT_TRUE(agent.isTGTStale());
    EXPECT_NO_THROW(agent.getInitCreds(false, true, false)) << "no stale check";
    try {
        agent.getInitCreds(true, true, false);
        ADD_FAILURE() << "credentials without a principal";
    } catch (const KerberosException& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Failed sname to princ: ", 0), 0U) << error.what();
    }
}

TEST(CacheAgentInstance, TheAgentInstallsItselfForTheCache)
{
    runInChild([] {
        EXPECT_EQ(cacheAgent(), nullptr);
        ADAgent* agent = ADAgent::instance(true, false);
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(cacheAgent(), static_cast<CacheAgent*>(agent));
        EXPECT_EQ(cacheAgent()->agentKrbContext(), &agent->krbContext);
        delete agent;
        EXPECT_EQ(cacheAgent(), nullptr);
        EXPECT_EQ(ADAgent::instance(), nullptr);
    });
}

}  // namespace
}  // namespace vexo::test
