// The global catalog's search with the controller's fall-back and its
// search marker, and the prevalidation update's marker and clean-up, over
// the scripted directory, real cache files and the real marker index
// (/var/tolvenor/search.idx, in the program's own sandbox).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "objecthelper/marker_object_helper.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "agent/agent_kerberos_ops.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/agent/support/scripted_kerberos_ops.h"
#include "tests/agent/support/unix_names_schema.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandboxed_program.h"

#include <ldap.h>

namespace vexo::test {
namespace {

constexpr const char* kFilter = "(objectCategory=trustedDomain)";

class AgentGcSearch : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        property("agentrix.paged.search.max", "1");
    }
    // Three trust objects answering kFilter.
    std::vector<std::string> three()
    {
        std::vector<std::string> dns;
        for (char digit : {'a', 'b', 'c'}) {
            const std::string dn = std::string("CN=t") + digit + ",CN=System,DC=vexo,DC=test";
            directory->put(Guid(std::string(32, digit)), dn, {{"cn", {std::string("t") + digit}}});
            dns.push_back(dn);
        }
        directory->listFor(kFilter, dns);
        return dns;
    }
    ADObject marker(ADCacheBinding* binding)
    {
        const Guid guid = MarkerObjectHelper::instance().getMarkerGuid(
            binding->searchMarkerKey(kFilter, "", 2, 0), false);
        return guid.isNull() ? ADObject(static_cast<ADObjectImpl*>(nullptr)) : gcCache().fetch(guid);
    }
};

TEST_F(AgentGcSearch, PagesMergedAndRemembered)
{
    ADAgent& made = agent();
    three();
    const ADObjectList found = made.searchGCorDC(kFilter, "", nullptr, nullptr, 7);
    std::vector<std::string> names;
    for (ADObject object : *found)
        names.push_back(std::string(object["cn"]));
    EXPECT_EQ(names, (std::vector<std::string>{"ta", "tb", "tc"}));
    ADObject remembered = marker(made.gcBinding);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered["_searchGuidList"].size(), 3u);
    EXPECT_EQ(made.gcBinding->searchMarkerKey(kFilter, "", 2, 0).rfind("$", 0), 0u);
    const Guid first = remembered.getGuid();

    // A repeat refreshes the same marker.
    made.searchGCorDC(kFilter, "", nullptr, nullptr, 7);
    EXPECT_EQ(marker(made.gcBinding).getGuid(), first);
}

TEST_F(AgentGcSearch, ControllerOnlyWhenTheCatalogIsDown)
{
    ADAgent& made = agent();
    three();
    {
        auto down = std::make_shared<Directory>();
        down->fail("pagedSearch", Failure::ldap(LDAP_NO_SUCH_OBJECT));
        made.gcBinding->setBinding(std::make_unique<DirectoryBinding>(down, "VEXO.TEST", true, kGcServer));
        RecordCapture capture("base.adagent");
        EXPECT_THROW(made.searchGCorDC(kFilter, "", nullptr, nullptr, 7), LDAPException);
        EXPECT_EQ(RecordCapture::count(std::string("GC down, try DC for ") + kFilter), 1u);
        EXPECT_FALSE(marker(made.gcBinding)) << "no marker after a failure";
        EXPECT_FALSE(marker(made.dcBinding));
    }
    auto unreachable = std::make_shared<Directory>();
    for (int i = 0; i < 8; ++i)
        unreachable->fail("pagedSearch", Failure::ldap(LDAP_UNAVAILABLE));
    made.gcBinding->setBinding(std::make_unique<DirectoryBinding>(unreachable, "VEXO.TEST", true, kGcServer));
    RecordCapture capture("base.adagent");
    const ADObjectList found = made.searchGCorDC(kFilter, "", nullptr, nullptr, 7);
    EXPECT_EQ(found->size(), 3u) << "the controller answered";
    EXPECT_EQ(RecordCapture::count(std::string("GC down, try DC for ") + kFilter), 1u);
    EXPECT_EQ(made.dcBinding->searchMarkerKey(kFilter, "", 2, 0).rfind("VEXO.TEST", 0), 0u);
    ADObject remembered = marker(made.dcBinding);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered["_searchGuidList"].size(), 3u);
}

TEST_F(AgentGcSearch, NoResultIsANegativeMarker)
{
    ADAgent& made = agent();
    const ADObjectList found = made.searchGCorDC(kFilter, "", nullptr, nullptr, 7);
    EXPECT_TRUE(found->empty());
    ADObject remembered = marker(made.gcBinding);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(std::string(remembered["_negativeResponse"]), "TRUE");
    EXPECT_FALSE(remembered.attributeExists("_searchGuidList", true));
}

// The KDC's answers to the prevalidation requests: a ticket named after the
// service principal and the request's number, or the code scripted for a
// user; the salt "VEXO.TEST" + the user's name. Each request is counted.
class PrevalKerberos : public AgentKerberosOps {
public:
    krb5_error_code getCredentials(krb5_context context, krb5_flags, krb5_ccache, krb5_creds* in,
                                   krb5_creds** out) override
    {
        char* text = nullptr;
        krb5_unparse_name(context, in->server, &text);
        const std::string server = text != nullptr ? text : "";
        krb5_free_unparsed_name(context, text);
        requests.push_back(server);
        const auto code = codes.find(server);
        if (code != codes.end())
            return code->second;
        const std::string ticket = server + "#" + std::to_string(requests.size());
        auto* creds = static_cast<krb5_creds*>(std::calloc(1, sizeof(krb5_creds)));
        creds->ticket.data = static_cast<char*>(std::malloc(ticket.size()));
        std::memcpy(creds->ticket.data, ticket.data(), ticket.size());
        creds->ticket.length = static_cast<unsigned int>(ticket.size());
        *out = creds;
        return 0;
    }
    krb5_error_code saltFromKdc(krb5_context, krb5_principal principal, KerberosData& salt) override
    {
        const std::string text = "VEXO.TEST" + std::string(krb5_princ_component(nullptr, principal, 0)->data,
                                                           krb5_princ_component(nullptr, principal, 0)->length);
        salt.data.data = static_cast<char*>(std::malloc(text.size()));
        std::memcpy(salt.data.data, text.data(), text.size());
        salt.data.length = static_cast<unsigned int>(text.size());
        return 0;
    }
    // Service principal -> the library's code for it.
    std::map<std::string, krb5_error_code> codes;
    std::vector<std::string> requests;
};

class AgentPreval : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        for (const char* key : {"agentrix.prevalidate.allow.users", "agentrix.prevalidate.allow.groups",
                                "agentrix.prevalidate.deny.users", "agentrix.prevalidate.deny.groups"})
            property(key, "");
    }
    // The users' cached copies, by UNIX name.
    ADObject cached(char guidDigit) { return dcCache().fetch(Guid(std::string(32, guidDigit))); }
    static std::string text(ADObject object, const char* name)
    {
        return object && object.attributeExists(name, true) ? std::string(object[name]) : std::string();
    }
};

// Tickets fetched once per changed user; a user whose change number is not
// known is fetched at every update; a user who leaves the list loses ticket
// and change number; an unknown service principal is one WARN and nothing
// stored.
TEST_F(AgentPreval, TicketsFollowTheUsersChanges)
{
    ADAgent& made = agent();
    made.machineCCache = "MEMORY:preval";
    PrevalKerberos kdc;
    OpsInstalled ops(&kdc);
    auto zone = std::make_shared<UnixNamesSchema>(dcCache());
    zone->user("ann", '7', "5");
    zone->user("bob", '6', "");
    zone->user("cid", '5', "9");
    ZoneInstalled installed(zone);
    kdc.codes["preval/cid@VEXO.TEST"] = KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN;
    property("agentrix.prevalidate.allow.users", "ann,bob,cid");

    {
        RecordCapture capture("base.adagent");
        made.updateUserServiceTickets();
        EXPECT_EQ(kdc.requests.size(), 3u);
        EXPECT_EQ(RecordCapture::count("Unable to cache prevalidation service ticket for user "
                                       "'CN=cid,CN=Users,DC=vexo,DC=test': Unable to get a service ticket for "
                                       "prevalidated user 'cid@VEXO.TEST' using SPN 'preval/cid@VEXO.TEST'.  Check "
                                       "that the user has the required SPN registered.  Off-line prevalidation will "
                                       "be disabled for this user"),
                  1u);
    }
    EXPECT_EQ(text(cached('7'), "_userServiceTicket").rfind("preval/ann@VEXO.TEST#", 0), 0u);
    EXPECT_EQ(text(cached('7'), "_userSalt"), "VEXO.TESTann");
    EXPECT_EQ(text(cached('7'), "_ticketUsn"), "5");
    EXPECT_FALSE(text(cached('6'), "_userServiceTicket").empty());
    EXPECT_EQ(text(cached('6'), "_ticketUsn"), "") << "no change number known";
    EXPECT_EQ(text(cached('5'), "_userServiceTicket"), "") << "nothing stored without the SPN";
    EXPECT_EQ(text(cached('5'), "_ticketUsn"), "");

    // The same users, no change: the marker stays; ann is skipped, bob
    // (no change number) and cid (no ticket) are asked for again.
    {
        RecordCapture capture("base.adagent", Logger::TRACE);
        made.updateUserServiceTickets();
        EXPECT_EQ(RecordCapture::count("no change to preval list"), 1u);
        EXPECT_EQ(RecordCapture::count("save new preval list"), 0u);
        EXPECT_EQ(RecordCapture::count("Skipping updating service ticket for 'ann@vexo.test' because the user's "
                                       "USN hasn't changed."),
                  1u);
        EXPECT_EQ(RecordCapture::matching("Skipping updating service ticket").size(), 1u);
    }
    ASSERT_EQ(kdc.requests.size(), 5u);
    EXPECT_EQ(kdc.requests[3], "preval/cid@VEXO.TEST") << "GUID order";
    EXPECT_EQ(kdc.requests[4], "preval/bob@VEXO.TEST");

    // bob leaves the list.
    property("agentrix.prevalidate.allow.users", "ann,cid");
    {
        RecordCapture capture("base.adagent");
        made.updateUserServiceTickets();
        EXPECT_EQ(RecordCapture::count("cleaned up preval tickets for 1 users"), 1u);
    }
    EXPECT_EQ(text(cached('6'), "_userServiceTicket"), "");
    EXPECT_EQ(text(cached('6'), "_ticketUsn"), "");
    EXPECT_FALSE(text(cached('7'), "_userServiceTicket").empty()) << "ann keeps hers";
    EXPECT_EQ(kdc.requests.size(), 6u) << "cid only";
}

// Outside daemon mode the machine's credential cache has no name: each
// user's request fails with the resolve error, one WARN per user, nothing
// stored.
TEST_F(AgentPreval, EmptyMachineCacheIsOneWarningPerUser)
{
    ADAgent& made = agent();
    made.machineCCache = "";
    PrevalKerberos kdc;
    OpsInstalled ops(&kdc);
    auto zone = std::make_shared<UnixNamesSchema>(dcCache());
    zone->user("ann", '7', "5");
    ZoneInstalled installed(zone);
    property("agentrix.prevalidate.allow.users", "ann");
    RecordCapture capture("base.adagent");
    made.updateUserServiceTickets();
    const std::vector<std::string> warnings = RecordCapture::matching(
        "Unable to cache prevalidation service ticket for user 'CN=ann,CN=Users,DC=vexo,DC=test': resolve ccache:");
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(kdc.requests.empty()) << "no request without a cache";
    EXPECT_EQ(text(cached('7'), "_userServiceTicket"), "");
}

// "all@zone": every user of the zone but the denied one; the allow list and
// the other group entries are then not used. The entry is compared exactly.
TEST_F(AgentPreval, AllZoneUsersLessTheDenied)
{
    ADAgent& made = agent();
    auto zone = std::make_shared<UnixNamesSchema>(dcCache());
    zone->user("ann", '7', "5");
    zone->user("bob", '6', "5");
    zone->user("cid", '5', "5");
    ZoneInstalled installed(zone);
    property("agentrix.prevalidate.allow.users", "nobody");
    property("agentrix.prevalidate.allow.groups", "all@zone,nogroup");
    property("agentrix.prevalidate.deny.users", "bob");
    const auto allowed = [&] {
        ADObjectSet users = std::make_shared<ADObjectSetImpl>();
        made.getAllowedUsers(users, "agentrix.prevalidate.allow.users", "agentrix.prevalidate.allow.groups",
                             "agentrix.prevalidate.deny.users", "agentrix.prevalidate.deny.groups", "allow");
        std::vector<std::string> names;
        for (ADObject user : *users)
            names.push_back(text(user, "_UnixName"));
        return names;
    };
    RecordCapture capture("base.adagent");
    EXPECT_EQ(allowed(), (std::vector<std::string>{"cid", "ann"})) << "GUID order";
    EXPECT_TRUE(RecordCapture::matching("'nobody'").empty()) << "the allow list is not looked up";
    EXPECT_TRUE(RecordCapture::matching("'nogroup'").empty());

    property("agentrix.prevalidate.allow.users", "ann");
    property("agentrix.prevalidate.allow.groups", "All@zone");
    EXPECT_EQ(allowed(), (std::vector<std::string>{"ann"})) << "\"All@zone\" is a group name";
}

// A denied user is taken out of the allowed ones.
TEST_F(AgentPreval, DeniedUserTakenOut)
{
    ADAgent& made = agent();
    auto zone = std::make_shared<UnixNamesSchema>(dcCache());
    zone->user("ann", '7', "5");
    zone->user("bob", '6', "5");
    ZoneInstalled installed(zone);
    property("agentrix.prevalidate.allow.users", "ann,bob");
    property("agentrix.prevalidate.deny.users", "ann");
    ADObjectSet users = std::make_shared<ADObjectSetImpl>();
    made.getAllowedUsers(users, "agentrix.prevalidate.allow.users", "agentrix.prevalidate.allow.groups",
                         "agentrix.prevalidate.deny.users", "agentrix.prevalidate.deny.groups", "allow");
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ(text(*users->begin(), "_UnixName"), "bob");
}

TEST_F(AgentPreval, EmptyListsDropTheLastUsersTickets)
{
    ADAgent& made = agent();
    const Guid userGuid(std::string(32, '7'));
    ADObject user("CN=ann,CN=Users,DC=vexo,DC=test");
    user.setGuid(userGuid);
    user["objectCategory"] = "CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test";
    user["_UnixName"] = "ann";
    user["_userServiceTicket"] = "ticket-bytes";
    user["_ticketUsn"] = "41";
    dcCache().store(user);
    Guid markerGuid = MarkerObjectHelper::instance().getMarkerGuid("Last_preval_user_list", true);
    ADObject marker = made.dcBinding->markerObject(markerGuid, "SearchMark", "Last_preval_user_list");
    marker["_lastPrevalUsers"] = userGuid.toHex();
    dcCache().store(marker);

    RecordCapture capture("base.adagent");
    made.updateUserServiceTickets();
    EXPECT_EQ(RecordCapture::count("No users specified for prevalidation."), 2u);
    EXPECT_EQ(RecordCapture::count("cleaned up preval tickets for 1 users"), 1u);
    ADObject cleaned = dcCache().fetch(userGuid);
    ASSERT_TRUE(cleaned);
    EXPECT_FALSE(cleaned.attributeExists("_userServiceTicket", true));
    EXPECT_FALSE(cleaned.attributeExists("_ticketUsn", true));
    ADObject emptied = dcCache().fetch(markerGuid);
    ASSERT_TRUE(emptied);
    EXPECT_FALSE(emptied.attributeExists("_lastPrevalUsers", true));

    // The file that holds prevalidation material is readable by its owner
    // alone.
    struct stat info {};
    ASSERT_EQ(::stat(dcFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    // Nothing changed since: the marker stays as it is.
    RecordCapture again("base.adagent", Logger::TRACE);
    made.updateUserServiceTickets();
    EXPECT_EQ(RecordCapture::count("no change to preval list"), 1u);
}

TEST_F(AgentPreval, UnresolvableMachineCacheIsAKerberosFailure)
{
    ADAgent& made = agent();
    made.machineCCache = "NOSUCHTYPE:nowhere";
    ADObject user("CN=ann,CN=Users,DC=vexo,DC=test");
    user["sAMAccountName"] = "ann";
    try {
        made.getUserServiceTicket(user);
        ADD_FAILURE() << "a ticket without a credential cache";
    } catch (const KerberosException& error) {
        EXPECT_EQ(std::string(error.what()).rfind("resolve ccache:", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace vexo::test
