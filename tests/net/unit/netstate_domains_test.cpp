// The trust listing of the network state over the agent's trust search, and
// that search's fall-back from the global catalog to the domain's
// controllers, with the directories of the directory double: the cases a
// single real controller cannot show (trusts one level below a forest
// trust, services that fail with busy or insufficient access, what the
// search asks of the binding). The first-level listing and the global
// catalog answering or refused on dc1: tests/net/peer/netstate_directory_peer_test.cpp.
#include "agent/adagent.h"
#include "tests/net/support/memdirectory.h"
#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <string>
#include <vector>

namespace vexo {
namespace {

using test::MemDirectory;
using test::RecordCapture;

// Runs NetworkState::getDomains and ADAgent::getDomainTrusts against directories held in memory.
// Each test makes the joined agent if it needs one, installs entries or an LDAP failure per domain
// and service, opens a RecordCapture where it reads log records, and only then starts the search.
// Results are judged from the captured records, the returned list and the bindings that
// MemDirectory noted. The category below is what makes an entry a trust for the search filter.
constexpr const char* kTrustCategory = "CN=Trusted-Domain,CN=Schema,CN=Configuration,DC=joined,DC=test";

// Numbers are stored as decimal text, as a directory returns them, while the listing prints the
// attributes in hexadecimal: 0x20 is stored as "32" and listed as 20.
ADObject trust(const std::string& name, int type, int attributes, int direction)
{
    ADObject e("CN=" + name + ",CN=System,DC=joined,DC=test");
    e["objectCategory"].add(kTrustCategory);
    e["cn"].add(name);
    e["trustType"].add(std::to_string(type));
    e["trustAttributes"].add(std::to_string(attributes));
    e["trustDirection"].add(std::to_string(direction));
    return e;
}

// A decoy whose category differs from that of a trust, so it must be dropped by the search filter
// and never reach a listing or a result.
ADObject user(const std::string& name)
{
    ADObject e("CN=" + name + ",CN=Users,DC=joined,DC=test");
    e["objectCategory"].add("CN=Person,CN=Schema,CN=Configuration,DC=joined,DC=test");
    e["cn"].add(name);
    return e;
}

// Has to run before any search in a test: without it there is no agent, and the listing stays
// empty.
void makeJoinedAgent()
{
    Props().put("kset.domain", "joined.test");
    ADAgent* agent = ADAgent::instance(true);
    agent->domain = "JOINED.TEST";
    agent->started = true;
}

// Cuts each captured record down to the part from its listing prefix on, so whatever the logger
// puts in front does not matter. Records without either prefix are skipped, and the order of
// logging is kept.
std::vector<std::string> listingLines()
{
    std::vector<std::string> lines;
    for (const std::string& record : RecordCapture::take()) {
        for (const char* prefix : {"First level -> ", "remote -> "}) {
            const std::size_t at = record.find(prefix);
            if (at != std::string::npos) {
                lines.push_back(record.substr(at));
                break;
            }
        }
    }
    return lines;
}

class NetstateDomains : public test::MemDirectoryTest {};
class AgentDomainTrusts : public test::MemDirectoryTest {};

TEST_F(NetstateDomains, NothingWithoutAnAgent)
{
    test::runInChild([] {
        ASSERT_EQ(ADAgent::instance(false, true), nullptr);
        // The directory does hold a trust, so an empty listing can only come from the missing
        // agent and not from missing data.
        MemDirectory::installDirectory("joined.test", {trust("other.test", 2, 0, 3)});
        RecordCapture capture("network.state");
        NetworkState::getDomains();
        EXPECT_TRUE(listingLines().empty());
    });
}

TEST_F(NetstateDomains, FirstLevelAndOneLevelBelowForestTrusts)
{
    test::runInChild([] {
        makeJoinedAgent();
        // The joined domain answers only as a global catalog and the forest below only through its
        // controllers, so one listing passes through both services.
        MemDirectory::installDirectory("joined.test",
                                       {trust("forest.test", 2, 0x8, 3), user("Ann"), trust("ext.test", 2, 0x4, 1)},
                                       MemDirectory::GC_SERVICE);
        // The trusted forest's global catalog is out of reach: its controllers
        // answer. Its own forest trust is not followed any further.
        MemDirectory::installDirectory("forest.test",
                                       {trust("partner.test", 2, 0x20, 3), trust("far.test", 1, 0x8, 2)},
                                       MemDirectory::DOMAIN_SERVICE);
        // Bait for a search that goes too deep: if far.test were followed because of its 0x8
        // attribute, BEYOND.TEST would turn up in the listing.
        MemDirectory::installDirectory("far.test", {trust("beyond.test", 2, 0, 3)});
        RecordCapture capture("network.state");
        NetworkState::getDomains();
        // The remote lines come straight after the first-level trust they were found through,
        // ahead of the next first-level one. Only 0x8 marks a forest trust to follow; EXT.TEST
        // with 0x4 is just listed, and the user Ann leaves no line.
        EXPECT_EQ(listingLines(), (std::vector<std::string>{"First level -> FOREST.TEST 2 8 3",
                                                             "remote -> PARTNER.TEST 2 20 3",
                                                             "remote -> FAR.TEST 1 8 2",
                                                             "First level -> EXT.TEST 2 4 1"}));
    });
}

TEST_F(NetstateDomains, NothingWhenTheJoinedDomainCannotBeSearched)
{
    test::runInChild([] {
        makeJoinedAgent();
        // No directory is installed for joined.test, so the agent exists but its search finds no
        // service to answer.
        RecordCapture capture("network.state");
        NetworkState::getDomains();
        EXPECT_TRUE(listingLines().empty());
    });
}

struct TrustSearchRow {
    const char* name;
    int gc;      // 0: nothing installed, -1: directory, else an LDAP failure code
    int domain;  // the same for the domain's controllers
    bool result;
    std::size_t found;
    std::vector<const char*> lines;  // expected in the agent's records, in order
    bool triedDC;
};

TEST_F(AgentDomainTrusts, GlobalCatalogFirstThenDomainControllers)
{
    // Busy or unavailable moves the search on to the controllers, but insufficient access ends it.
    // In the second row the controllers hold a full directory and still must not be asked, hence
    // found is 0 and triedDC is false.
    const std::vector<TrustSearchRow> rows = {
        {"global catalog busy, controllers down", LDAP_BUSY, 0, false, 0,
         {"partner.test unavailable. Some forest and domain trust relationships may be unavailable"}, true},
        {"global catalog refuses", LDAP_INSUFFICIENT_ACCESS, -1, false, 0,
         {"partner.test trust object may be invalid: search  : Insufficient access "}, false},
        {"controllers refuse", LDAP_UNAVAILABLE, LDAP_INSUFFICIENT_ACCESS, false, 0,
         {"partner.test trust object may be invalid: search  : Insufficient access"}, true},
    };
    for (const TrustSearchRow& row : rows) {
        test::runInChild([&] {
            makeJoinedAgent();
            // The value -1 is taken as the marker for a working directory, so LDAP_SERVER_DOWN,
            // which is -1 in OpenLDAP, cannot be given as a failure in a row.
            const auto install = [](int how, int service) {
                if (how == -1)
                    MemDirectory::installDirectory("partner.test",
                                                   {trust("a.test", 2, 0, 3), user("Bob"), trust("b.test", 2, 0, 3)},
                                                   service);
                else if (how != 0)
                    MemDirectory::installFailure("partner.test", how, service);
            };
            install(row.gc, MemDirectory::GC_SERVICE);
            install(row.domain, MemDirectory::DOMAIN_SERVICE);
            RecordCapture capture("base.adagent.domaininfo");
            ADObjectList out;
            EXPECT_EQ(ADAgent::instance()->getDomainTrusts("partner.test", "Site-A", TRUST_SEARCH_FILTER,
                                                           TRUST_SEARCH_ATTRIBUTES, out),
                      row.result);
            EXPECT_EQ(out->size(), row.found);
            for (const char* line : row.lines)
                EXPECT_EQ(RecordCapture::count(line), 1u) << line;
            if (!row.result) {
                EXPECT_EQ(RecordCapture::count("GC unavailable. Some"), 0u);
            }
            EXPECT_EQ(RecordCapture::count("trying DC"), row.triedDC ? 1u : 0u);
            // The exact string fixes both order and number: "gc dc " means one catalog binding
            // followed by one controller binding, with no retry of either.
            std::string services;
            for (const MemDirectory::Opening& opening : MemDirectory::openings())
                services += opening.gc ? "gc " : "dc ";
            EXPECT_EQ(services, row.triedDC ? "gc dc " : "gc ");
        });
        // The checks inside the child do not all name their row, so the name is added here, and
        // the loop stops at the first row that fails.
        if (HasFailure()) {
            ADD_FAILURE() << row.name;
            return;
        }
    }
}

TEST_F(AgentDomainTrusts, ResultsAreAppendedWithTheirAttributes)
{
    test::runInChild([] {
        makeJoinedAgent();
        Props().put("agentrix.krb5.ccache.file", "/var/tolvenor/host.ccache");
        Props().put("agentrix.ldap.trust.timeout", "7");
        MemDirectory::installDirectory("partner.test", {trust("a.test", 2, 0x8, 3)});
        ADObjectList out;
        // An entry already in the list must survive, because the search appends and does not
        // clear. That gives a size of 2, with the new trust at the back.
        out->push_back(user("Kept"));
        ASSERT_TRUE(ADAgent::instance()->getDomainTrusts("partner.test", "Site-B", TRUST_SEARCH_FILTER,
                                                         TRUST_SEARCH_ATTRIBUTES, out));
        ASSERT_EQ(out->size(), 2u);
        ADObject found = out->back();
        EXPECT_EQ(static_cast<std::string>(found["trustAttributes"]), "8");
        EXPECT_EQ(static_cast<std::string>(found["cn"]), "a.test");

        // One global-catalog binding with the machine's credentials.
        const std::vector<MemDirectory::Opening> opened = MemDirectory::openings();
        // An assertion rather than an expectation, since opened[0] is read next and an empty
        // vector would make that undefined.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].domain, "partner.test");
        EXPECT_TRUE(opened[0].gc);
        // The configured value is a bare path, and the binding receives it with the FILE: type
        // prefix that Kerberos uses for cache names.
        EXPECT_EQ(opened[0].cacheName, "FILE:/var/tolvenor/host.ccache");
        EXPECT_EQ(opened[0].site, "Site-B");
        // The timeout property counts whole seconds: "7" arrives as 7 seconds and 0 microseconds.
        EXPECT_EQ(opened[0].searchSeconds, 7);
        EXPECT_EQ(opened[0].searchMicroseconds, 0);
    });
}

}  // namespace
}  // namespace vexo
