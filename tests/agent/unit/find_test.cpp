// The agent's lookup of one object over the scripted directory: by GUID
// through the global catalog, by SID (made-up, disconnected, made-up
// objects, SID history, one-way trusts), by the forms of a name, and the
// principal lookup's failures.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "binding/dnhelpers.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

const char* const kAnnDN = "CN=ann,CN=Users,DC=vexo,DC=test";
const char* const kAnnGuid = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const char* const kChildServer = "dc1.child.vexo.test";
const char* const kPersonCategory = "CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test";

// A directory binding whose base reads raise the failure the test sets.
class RaisingBinding : public DirectoryBinding {
public:
    RaisingBinding(std::shared_ptr<Directory> directory, const std::string& domain, std::function<void()> raise)
        : DirectoryBinding(std::move(directory), domain, false, kBindServer), m_raise(std::move(raise))
    {
    }
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool keep) override
    {
        if (!dn.empty())
            m_raise();
        return DirectoryBinding::fetch(dn, attrs, filter, keep);
    }

private:
    std::function<void()> m_raise;
};

class AgentFind : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        addJoinedAndTrust();
        // The global catalog's answers come from a directory of its own.
        agent().gcBinding->setBinding(std::make_unique<DirectoryBinding>(catalog, "VEXO.TEST", true, kGcServer));
        directory->put(Guid(std::string(kAnnGuid)), kAnnDN,
                       {{"uSNChanged", {"1"}}, {"objectCategory", {kPersonCategory}}, {"sAMAccountName", {"ann"}}});
    }
    // Every call to either directory: "operation server base|filter attrs".
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const auto& source : {directory, catalog}) {
            for (const DirectoryCall& call : source->calls()) {
                if (call.operation == "connect")
                    continue;
                out.push_back(call.operation + " " + call.server + " " +
                              (call.operation == "search" ? call.filter : call.base) + " " + call.attrs);
            }
        }
        return out;
    }
    void forget()
    {
        directory->forgetCalls();
        catalog->forgetCalls();
    }
    ADObject findName(const std::string& name, const std::string& category = "user", bool unixOnly = false)
    {
        CacheOps ops = 0x2;
        return agent().findObject(name, category, unixOnly, ops);
    }
    static std::string byName(const std::string& attr, const std::string& value, const std::string& category = "user")
    {
        return buildSearchByNameFilter(category, attr, value);
    }
    static bool asked(const std::vector<std::string>& made, const std::string& text)
    {
        return std::any_of(made.begin(), made.end(),
                           [&text](const std::string& call) { return call.find(text) != std::string::npos; });
    }

    std::shared_ptr<Directory> catalog = std::make_shared<Directory>();
};

TEST_F(AgentFind, MadeUpSidAsksNothing)
{
    forget();
    EXPECT_FALSE(agent().find(SID(std::string("S-99-5-21-1-2-3-4")), nullptr, 0x2));
    EXPECT_TRUE(calls().empty());
}

TEST_F(AgentFind, GuidFromTheGlobalCatalogIsReadInItsDomain)
{
    ADAgent& made = agent();
    add(domainEntry("DC=child,DC=vexo,DC=test", "Domain-DNS", "CHILD.VEXO.TEST", "S-1-5-21-4-5-6", 0x20, 3, 2));
    scripted("CHILD.VEXO.TEST", kChildServer);
    const Guid guid(std::string("b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2"));
    catalog->put(guid, "CN=bob,CN=Users,DC=child,DC=vexo,DC=test", {{"uSNChanged", {"1"}}});
    directory->put(guid, "CN=bob,CN=Users,DC=child,DC=vexo,DC=test", {{"uSNChanged", {"1"}}, {"mail", {"b@x"}}});
    directory->fail("fetch", Failure::ldap(LDAP_INSUFFICIENT_ACCESS));
    forget();
    ADObject bob = made.find(guid, nullptr, 0x2);
    ASSERT_TRUE(bob);
    EXPECT_EQ(std::string(bob["mail"]), "b@x");
    const std::string key = guid.toExtendedDN();
    EXPECT_EQ(calls(), (std::vector<std::string>{"fetch dc1.vexo.test " + key + " *",
                                                 "fetch dc1.child.vexo.test " + key + " *",
                                                 "fetch gc1.vexo.test " + key + " 1.1,objectCategory"}));

    // A referral from the object's domain: in the catalog but not there.
    const Guid gone(std::string("b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3b3"));
    catalog->put(gone, "CN=gone,CN=Users,DC=child,DC=vexo,DC=test", {{"uSNChanged", {"1"}}});
    directory->fail("fetch", Failure::ldap(LDAP_INSUFFICIENT_ACCESS));
    directory->fail("fetch", Failure::ldap(LDAP_REFERRAL));
    RecordCapture capture("base.adagent");
    EXPECT_FALSE(made.find(gone, nullptr, 0x2));
    EXPECT_EQ(RecordCapture::count("object " + gone.toExtendedDN() + " in GC but not DC"), 1u);

    // Neither knows it.
    const Guid none(std::string("b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4"));
    catalog->answerEmpty(none.toExtendedDN());
    directory->fail("fetch", Failure::ldap(LDAP_INSUFFICIENT_ACCESS));
    EXPECT_TRUE(isEmptyObject(made.find(none, nullptr, 0x2)));
    EXPECT_EQ(RecordCapture::count("Unexpected missing or deleted object " + none.toExtendedDN()), 1u);
}

// Expired cached copies: negative and fake group copies leave the cache;
// a realm Kerberos cannot locate keeps the copy; a referral is nothing.
TEST_F(AgentFind, ExpiredCachedCopiesByGuid)
{
    ADAgent& made = agent();
    const auto cached = [this](const std::string& hex, const std::string& dn, const char* marker,
                               const std::string& category) {
        const Guid guid{hex};
        ADObject copy(guid.toExtendedDN() + ";" + dn);
        copy["uSNChanged"] = "1";
        if (!category.empty())
            copy["objectCategory"] = "CN=" + category + ",CN=Schema,CN=Configuration,DC=vexo,DC=test";
        if (marker != nullptr)
            copy[marker] = "TRUE";
        dcCache().store(copy);
        helpers.setStale(guid, true);
        return guid;
    };
    RecordCapture capture("base.adagent");
    const Guid negative = cached("e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1", "CN=neg,CN=Users,DC=vexo,DC=test",
                                 "_negativeResponse", "");
    const Guid fakeGroup = cached("e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2", "CN=fg,CN=Users,DC=vexo,DC=test", "_FakeObject",
                                  "Group");
    const Guid fakeUser = cached("e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3", "CN=fu,CN=Users,DC=vexo,DC=test", "_FakeObject",
                                 "Person");
    forget();
    for (const Guid& guid : {negative, fakeGroup, fakeUser})
        EXPECT_FALSE(made.find(guid, nullptr, 0x1)) << guid.toString();
    EXPECT_TRUE(calls().empty()) << "no directory read";
    EXPECT_TRUE(isEmptyObject(dcCache().fetch(negative))) << "the negative copy left the cache";
    EXPECT_TRUE(isEmptyObject(dcCache().fetch(fakeGroup))) << "the fake group left the cache";
    EXPECT_FALSE(isEmptyObject(dcCache().fetch(fakeUser))) << "another fake object stays";
    EXPECT_EQ(RecordCapture::count("Flushing fake group object ' CN=fg,CN=Users,DC=vexo,DC=test' from cache."), 1u);

    // A domain the agent no longer knows.
    const Guid realm = cached("e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4", "CN=x,CN=Users,DC=gone,DC=test", nullptr, "Person");
    ADObject kept = made.find(realm, nullptr, 0x1);
    ASSERT_FALSE(isEmptyObject(kept));
    EXPECT_EQ(kept.getGuid(), realm);
    EXPECT_EQ(RecordCapture::count("caught KRB5_REALM_UNKNOWN: return cached object"), 1u);

    const Guid referred = cached("e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5", kAnnDN, nullptr, "Person");
    directory->fail("fetch", Failure::ldap(LDAP_REFERRAL));
    EXPECT_FALSE(made.find(referred, nullptr, 0x1));
    EXPECT_EQ(RecordCapture::count("object " + referred.toString() + " not found due to replication delay or deletion"),
              1u);
}

TEST_F(AgentFind, SidRows)
{
    ADAgent& made = agent();
    RecordCapture diag("diag.base.adagent", Logger::DIAG);

    // Disconnected (DNS is down here): the cached copy, one read.
    const SID own(std::string(kJoinedSid) + "-1105");
    directory->put(Guid(std::string("c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1")), own.toDN(), {{"uSNChanged", {"1"}}});
    forget();
    EXPECT_TRUE(made.find(own, nullptr, 0x2));
    EXPECT_EQ(calls(), (std::vector<std::string>{"fetch dc1.vexo.test " + own.toDN() + " *"}));

    // Found only through the SID history.
    const SID history("S-1-5-21-1111-2222-3333-1105");
    directory->answerEmpty(history.toDN());
    directory->listFor(byName("sIDHistory", history.toEscapedString(), "*"), {kAnnDN});
    forget();
    ADObject ann = made.find(history, nullptr, 0x2);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann.getDN(), kAnnDN);
    EXPECT_EQ(RecordCapture::count("searching for " + history.toString() + " in sidHistory"), 1u);

    // A one-way trust's SID: the object made up for it.
    add(domainEntry("CN=out.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "OUT.TEST", "S-1-5-21-1-2-3", 8, 2,
                    2));
    const SID outbound("S-1-5-21-1-2-3-1000");
    directory->answerEmpty(outbound.toDN());
    // No object is made while the joined domain's binding is not healthy
    // (DNS is down here).
    ADObject fake = made.find(outbound, nullptr, 0x2);
    EXPECT_TRUE(isEmptyObject(fake));
    EXPECT_EQ(RecordCapture::count("SID: " + outbound.toString() + " maps to domain OUT.TEST"), 1u);
    EXPECT_EQ(RecordCapture::count(outbound.toString() + " is from a one-way trust.  Creating fake object"), 1u);

    // A referral: nothing.
    const SID referred(std::string(kTrustSid) + "-7");
    directory->fail("fetch", Failure::ldap(LDAP_REFERRAL));
    directory->fail("search", Failure::ldap(LDAP_REFERRAL));
    EXPECT_TRUE(isEmptyObject(made.find(referred, nullptr, 0x2)));
}

TEST_F(AgentFind, NameFormsPickTheirBindings)
{
    ADAgent& made = agent();
    made.ntlmDomainMap->addMap("vexo.test", "VEXO");
    scripted("TRUST.TEST", "dc1.trust.test");
    const std::string annUpn = byName("userPrincipalName", "ann@vexo.test");
    catalog->put(Guid(std::string(kAnnGuid)), kAnnDN, {{"uSNChanged", {"1"}}});
    catalog->listFor(annUpn, {kAnnDN});

    // A UPN: the controller, then the catalog, then the object's domain.
    forget();
    ADObject ann = findName("ann@vexo.test");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann.getDN(), kAnnDN);
    const std::vector<std::string> made1 = calls();
    EXPECT_TRUE(asked(made1, "search dc1.vexo.test " + annUpn));
    EXPECT_TRUE(asked(made1, "fetch dc1.vexo.test " + Guid(std::string(kAnnGuid)).toExtendedDN()));
    EXPECT_TRUE(asked(made1, "search gc1.vexo.test " + annUpn + " 1.1,objectCategory"));

    // A foreign domain's UPN: its controller only.
    forget();
    EXPECT_FALSE(findName("zed@trust.test"));
    EXPECT_TRUE(asked(calls(), "search dc1.trust.test " + byName("userPrincipalName", "zed@trust.test")));
    EXPECT_FALSE(asked(calls(), "search gc1.vexo.test " + byName("userPrincipalName", "zed@trust.test")));

    // An NTLM name: the controller only.
    forget();
    EXPECT_FALSE(findName("VEXO\\zed"));
    EXPECT_TRUE(asked(calls(), "search dc1.vexo.test " + byName("sAMAccountName", "zed")));
    EXPECT_FALSE(asked(calls(), "search gc1.vexo.test " + byName("sAMAccountName", "zed")));
}

TEST_F(AgentFind, PlainNamesThroughThePreferredDomains)
{
    ADAgent& made = agent();
    made.altUpnSuffixes["vexo.test"] = {"alt.example"};
    made.altUpnSuffixes["far.forest"] = {"far.example"};
    property("agentrix.preferred.login.domains", "one.test,two.test");
    forget();
    EXPECT_FALSE(findName("zed"));
    std::vector<std::string> order;
    for (const std::string& call : calls()) {
        if (call.rfind("search dc1.vexo.test ", 0) == 0)
            order.push_back(call.substr(21, call.rfind(' ') - 21));
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], byName("userPrincipalName", "zed@one.test"));
    EXPECT_EQ(order[1], byName("userPrincipalName", "zed@two.test"));
    EXPECT_EQ(order[2], byName("sAMAccountName", "zed"));

    property("agentrix.lookup.preferred.login.domains.only", "true");
    forget();
    EXPECT_FALSE(findName("zed"));
    EXPECT_FALSE(asked(calls(), byName("sAMAccountName", "zed")));
    EXPECT_FALSE(asked(calls(), byName("displayName", "zed")));
    EXPECT_FALSE(asked(calls(), byName("cn", "zed")));

    // This forest's alternate suffix: the global catalog only.
    property("agentrix.lookup.preferred.login.domains.only", "false");
    property("agentrix.preferred.login.domains", "alt.example");
    forget();
    EXPECT_FALSE(findName("zed"));
    EXPECT_TRUE(asked(calls(), "search gc1.vexo.test " + byName("userPrincipalName", "zed@alt.example")));
    EXPECT_FALSE(asked(calls(), "search dc1.vexo.test " + byName("userPrincipalName", "zed@alt.example")));
    EXPECT_FALSE(asked(calls(), "search dc1.vexo.test " + byName("sAMAccountName", "zed")));

    // Another forest's: the bindings stay.
    property("agentrix.preferred.login.domains", "far.example");
    forget();
    EXPECT_FALSE(findName("zed"));
    EXPECT_TRUE(asked(calls(), "search dc1.vexo.test " + byName("userPrincipalName", "zed@far.example")));
    EXPECT_TRUE(asked(calls(), "search gc1.vexo.test " + byName("userPrincipalName", "zed@far.example")));
}

TEST_F(AgentFind, DisplayNameThenCnAndCategories)
{
    ADAgent& made = agent();
    const Guid pcGuid(std::string("d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1"));
    const std::string pcDN = "CN=pc1,CN=Computers,DC=vexo,DC=test";
    directory->put(pcGuid, pcDN,
                   {{"uSNChanged", {"1"}}, {"objectCategory", {"CN=Computer,CN=Schema,CN=Configuration,DC=vexo,DC=test"}}});
    directory->listFor(byName("displayName", "Ann Smith"), {kAnnDN});
    directory->listFor(byName("cn", "ann"), {kAnnDN});

    ADObject byDisplay = findName("Ann Smith");
    ASSERT_TRUE(byDisplay);
    EXPECT_EQ(byDisplay.getDN(), kAnnDN);
    forget();
    ADObject byCn = findName("ann");
    ASSERT_TRUE(byCn);
    EXPECT_TRUE(asked(calls(), byName("displayName", "ann")));
    EXPECT_TRUE(asked(calls(), "search dc1.vexo.test " + byName("cn", "ann")));

    EXPECT_TRUE(findName(pcDN, "user")) << "a user request takes a computer";
    EXPECT_FALSE(findName(pcDN, "Person"));
    EXPECT_TRUE(findName(kAnnDN, "user"));
    EXPECT_FALSE(findName(kAnnDN, "user", true)) << "no Unix name";
    (void)made;
}

TEST_F(AgentFind, EveryFormBlockedRaisesTheLastReason)
{
    property("agentrix.excluded.upn.suffixes", "vexo.test");
    try {
        findName("ann@vexo.test");
        FAIL() << "no block";
    } catch (const BaseException& error) {
        EXPECT_EQ(error.rc(), 1036);
        EXPECT_STREQ(error.what(), "Upn suffix is blocked: vexo.test");
    }
}

// A plain name whose controller and global catalog both cannot be reached
// is no "no such user".
TEST_F(AgentFind, UnreachableDirectoriesAreNoAnswer)
{
    property("agentrix.user.lookup.display", "false");
    property("agentrix.user.lookup.cn", "false");
    // The catalog answering is an answer.
    for (int attempt = 0; attempt < 2; ++attempt)
        directory->fail("search", Failure::ldap(LDAP_SERVER_DOWN));
    EXPECT_FALSE(findName("zed"));

    // Both down, the binding's retry included.
    for (int attempt = 0; attempt < 2; ++attempt) {
        directory->fail("search", Failure::ldap(LDAP_SERVER_DOWN));
        catalog->fail("search", Failure::ldap(LDAP_SERVER_DOWN));
    }
    CacheOps ops = 0x2;
    EXPECT_THROW(agent().findPrincipal("zed", false, ops), VEXOException);
}

TEST_F(AgentFind, PrincipalRaisesOutagesAndBlocks)
{
    ADAgent& made = agent();
    property("agentrix.user.computers", "No");
    std::function<void()> raise;
    made.getBinding("VEXO.TEST")->setBinding(
        std::make_unique<RaisingBinding>(directory, "VEXO.TEST", [&raise] { raise(); }));
    struct Row {
        const char* what;
        std::function<void()> raise;
        bool raised;
    } const rows[] = {
        // The busy server last: the binding then defers its reconnection.
        {"bad data", [] { throw BadDataException(__FILE__, __LINE__, "damaged", 0); }, false},
        {"blocked", [] { throw BaseException(__FILE__, __LINE__, "blocked here", 1036); }, true},
        {"KDC unreachable",
         [] { throw KerberosException(KRB5_KDC_UNREACH, "no KDC", __FILE__, __LINE__); }, true},
        {"server busy", [] { throw LDAPException(__FILE__, __LINE__, "busy", LDAP_BUSY); }, true},
    };
    for (const Row& row : rows) {
        raise = row.raise;
        CacheOps ops = 0x2;
        bool raised = false;
        ADObject result(static_cast<ADObjectImpl*>(nullptr));
        try {
            result = made.findPrincipal(kAnnDN, false, ops);
        } catch (const VEXOException& error) {
            raised = true;
        }
        EXPECT_EQ(raised, row.raised) << row.what;
        if (!row.raised) {
            ASSERT_TRUE(result) << row.what;
            EXPECT_TRUE(isEmptyObject(result)) << row.what;
        }
    }
}

}  // namespace
}  // namespace vexo::test
