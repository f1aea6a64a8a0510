// The global catalog's search with the controller's fall-back and its
// search marker, and the prevalidation update's marker and clean-up, over
// the scripted directory, real cache files and the real marker index
// (/var/tolvenor/search.idx, in the program's own sandbox).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "objecthelper/marker_object_helper.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandboxed_program.h"

// After adbinding.h: ldap.h defines LDAP_PORT as a macro.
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

class AgentPreval : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        for (const char* key : {"agentrix.prevalidate.allow.users", "agentrix.prevalidate.allow.groups",
                                "agentrix.prevalidate.deny.users", "agentrix.prevalidate.deny.groups"})
            property(key, "");
    }
};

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
