// The netgroup lookups against the lab's dc1: the netgroup map of the zone
// "vexozone" (tests/lab/directory/92-vx-netgroups.*) read through a
// standard-zone schema at level 1 whose users and groups are RFC 2307 ones,
// so that the directory group vx-ngadm that the entry ngad names is found
// and turned into a netgroup in the object cache. The map's keys are
// checked against what ldbsearch reads from the DC's own database; with
// dc1's LDAP ports rejected the lookups answer nothing and leave no
// negative entry. Each body runs in a child on a /var of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/member_refresh.h"
#include "objecthelper/netgroupobjecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/string_util.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/doubles/counting_ad_binding.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"
#include "tests/objecthelper/support/directory_edit.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/nis_zone_session.h"
#include "tests/objecthelper/support/sfu_zone_level.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"

namespace vexo::test {
namespace {

// The keys ldbsearch finds with the enumeration filter below the netgroup
// map, sorted.
std::string storedKeys(const Lab& lab)
{
    const ToolResult result = runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-s", "one", "-b",
                                       "CN=netgroup,CN=NisMaps," + zoneDN(lab),
                                       "(&(objectClass=classStore)(!(CN=\\01*)))", "description"},
                                      "", false);
    std::vector<std::string> keys;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("description: ", 0) == 0)
            keys.push_back(line.substr(13));
    }
    std::sort(keys.begin(), keys.end());
    std::string joined;
    for (const std::string& key : keys)
        joined += key + " ";
    return joined;
}

// The lab zone's session (nis_zone_session.h) with the real SFU schema of
// vx-sfuzone at level 1, whose users and groups the netgroups of directory
// groups are made from; its NIS maps are the lab zone's.
class NetgroupSession : public ZoneSession {
public:
    explicit NetgroupSession(const Lab& lab) : ZoneSession(lab)
    {
        std::shared_ptr<ExtSchema> schema = sfuZoneSchema(*agent->dcBinding, zoneDN(lab));
        {
            Lock lock(ZoneHierarchy::instance().hierarchyMutex);
            ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema}};
        }
        UserObjectHelper::resetAttrLists();
        GroupObjectHelper::resetAttrLists();
        NisMapObjectHelper::resetAttrLists();
    }
};

std::string cnsOf(const ADObjectList& list)
{
    std::string cns;
    for (ADObject entry : *list)
        cns += attr(entry, "cn") + " ";
    return cns;
}

TEST(NetgroupPeer, EntriesOfTheLabZone)
{
    const Lab lab = Lab::fromEnvironment();
    ASSERT_EQ(storedKeys(lab), "ng1 ng2 ng2307 ng3 ngad ngmissing ");
    clientSandbox().run([&] {
        freshNetworkState();
        NetgroupSession session(lab);
        const CacheOps ops = CACHE_OPS_DEFAULT;
        NetgroupObjectHelper& netgroups = NetgroupObjectHelper::instance();
        CapturedLog log;

        ADObject ng1 = netgroups.findNetgroupByName("ng1", ops);
        ASSERT_TRUE(ng1);
        EXPECT_EQ(attr(ng1, "cn"), "ngr-ng1");
        EXPECT_EQ(attr(ng1, "_ngrTriples"), "(h1,u1,d1)");
        EXPECT_EQ(attr(ng1, "_ngrMemberGroups"), "ng2");
        std::list<std::string> visited;
        expandTriples(ng1, visited, ops);
        EXPECT_EQ(attr(ng1, "_ngrAllTriples"), "(h1,u1,d1)|(h2,u2,d2)|(h3,-,)");
        EXPECT_EQ(visited.size(), 3U);

        ADObject missing = netgroups.findNetgroupByName("ngmissing", ops);
        ASSERT_TRUE(missing);
        CapturedLog::take();
        std::list<std::string> again;
        expandTriples(missing, again, ops);
        EXPECT_EQ(CapturedLog::count(CapturedLog::take(), "Unmapped member netgroup nosuch found in ngmissing"), 1);
        EXPECT_EQ(attr(missing, "_ngrAllTriples"), "(h1,u1,d1)|(h2,u2,d2)|(h3,-,)");

        ADObject rfc2307 = netgroups.findNetgroupByName("ng2307", ops);
        ASSERT_TRUE(rfc2307);
        EXPECT_EQ(attr(rfc2307, "_ngrTriples"), "<absent>");
        EXPECT_EQ(attr(rfc2307, "adminDescription"), "(h9,u9,d9)");

        ADObject none = netgroups.findNetgroupByName("nosuchnetgroup", ops);
        ASSERT_TRUE(none);
        EXPECT_EQ(attr(none, "_negativeResponse"), "TRUE");
        EXPECT_FALSE(netgroups.findNetgroupByName("Ng1", ops).attributeExists("_ngrTriples", false));

        EXPECT_EQ(cnsOf(netgroups.findNetgroupsByTriple("", "(h1,u1,d1)", ops)), "ngr-ng1 ");
        EXPECT_EQ(cnsOf(netgroups.findNetgroupsByTriple("", "(H3,-,)", ops)), "ngr-ng3 ");
        EXPECT_EQ(cnsOf(netgroups.findNetgroupsByTriple("ng2", "(h1,u1,d1)", ops)), "");
        EXPECT_EQ(cnsOf(ADObjectHelper::findByFilter(DS_NETGROUP, "", "(_ngrName=ng2)")), "ngr-ng2 ");
        // The cached negative entry is the filter's answer for a missing name.
        const ADObjectList miss = ADObjectHelper::findByFilter(DS_NETGROUP, "", "(_ngrName=nosuchnetgroup)");
        ASSERT_EQ(miss->size(), 1U);
        EXPECT_EQ(attr(miss->front(), "_negativeResponse"), "TRUE");
    });
}

TEST(NetgroupPeer, DirectoryGroupBecomesANetgroup)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox().run([&] {
        freshNetworkState();
        NetgroupSession session(lab);
        const CacheOps ops = CACHE_OPS_DEFAULT;
        NetgroupObjectHelper& netgroups = NetgroupObjectHelper::instance();
        // The group as a host that has read its members has it cached.
        ADObject group = GroupObjectHelper::findGroupBySamAccountName("vx-ngadm", ops);
        ASSERT_TRUE(group);
        ASSERT_TRUE(refreshGroupUsers(group, ops));

        ADObject ngad = netgroups.findNetgroupByName("ngad", ops);
        ASSERT_TRUE(ngad);
        EXPECT_EQ(attr(ngad, "_ngrADGroups"), "vx-ngadm@vexolab.test");
        EXPECT_EQ(attr(ngad, "_ngrMemberGroups"), "vx-ngadm-at-vexolab.test");
        EXPECT_EQ(attr(ngad, "_ngrTriples"), "(hx,ux,dx)");

        session.reads->take();
        ADObject built = netgroups.findNetgroupByName("vx-ngadm-at-vexolab.test", 83);
        ASSERT_TRUE(built) << "stored and indexed";
        EXPECT_TRUE(session.reads->take().empty()) << "a cache-only lookup";
        EXPECT_EQ(attr(built, "_ngrTriples"), "(-,u1,)|(-,u2,)|(c1.vexolab.test,-,)");
        EXPECT_EQ(attr(built, "_FakeObject"), "TRUE");
        EXPECT_EQ(attr(built, "sAMAccountName"), "vx-ngadm@vexolab.test");
        EXPECT_EQ(attr(built, "_dn"), "CN=vx-ngadm-at-vexolab.test,CN=netgroup,CN=NisMaps,CN=vx-ngadm,OU=vexo," +
                                          domainToDN(lab.domain()));

        std::list<std::string> visited;
        expandTriples(ngad, visited, ops);
        EXPECT_EQ(attr(ngad, "_ngrAllTriples"), "(-,u1,)|(-,u2,)|(c1.vexolab.test,-,)|(hx,ux,dx)");

        // A second spelling of the same group finds the cached netgroup and
        // builds nothing.
        ADObject other("CN=ngr-other,CN=netgroup,CN=NisMaps," + zoneDN(lab));
        other["_ngrName"] = "other";
        other["adminDescription"] = "VX-NGADM@VEXOLAB.TEST vx-ngadm@vexolab.test";
        KIVSchema::parseNetgroup(other);
        EXPECT_EQ(attr(other, "_ngrMemberGroups"), "vx-ngadm-at-vexolab.test");
        ADObject still = netgroups.findNetgroupByName("vx-ngadm-at-vexolab.test", 83);
        ASSERT_TRUE(still);
        EXPECT_EQ(still.getGuid(), built.getGuid());

        // Expired (the agent hands out an expired netgroup of a directory
        // group only to a cache-only lookup), it is rebuilt only when an
        // entry's text begins with its group reference (the zone schema's
        // search of referencing entries); ngad's begins with a triple, so the
        // netgroup leaves the cache.
        {
            ScopedKey expired("agentrix.cache.expires.netgroup", "-1");
            EXPECT_FALSE(netgroups.findNetgroupByName("vx-ngadm-at-vexolab.test", 83));
        }
        EXPECT_FALSE(netgroups.findNetgroupByName("vx-ngadm-at-vexolab.test", 83)) << "flushed";
    });
}

// A netgroup of a directory group that has gone while an entry still
// names the group: once expired it is not found, and the lookup raises
// nothing.
TEST(NetgroupPeer, ExpiredNetgroupOfAGoneGroupIsNotFound)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string ng3 = "dn: CN=ngr-ng3,CN=netgroup,CN=NisMaps," + zoneDN(lab) +
                            "\nchangetype: modify\nreplace: adminDescription\nadminDescription: ";
    RestoredAtExit restore(lab, ng3 + "(h3,-,) (h3,-,)\n");
    ldbmodify(lab, ng3 + "vx-gone@vexolab.test (h3,-,)\n");
    clientSandbox().run([&] {
        freshNetworkState();
        NetgroupSession session(lab);
        NetgroupObjectHelper& netgroups = NetgroupObjectHelper::instance();
        // A netgroup built from vx-ngadm, then made to stand for a group
        // that does not exist.
        const std::string name = "vx-ngadm-at-vexolab.test";
        ADObject built = makeNetgroup("vx-ngadm@vexolab.test", CACHE_OPS_DEFAULT);
        built["sAMAccountName"] = "vx-gone@vexolab.test";
        session.agent->dcCache->update(built);
        ASSERT_TRUE(netgroups.findNetgroupByName(name, 83)) << "stored and indexed";

        ScopedKey expired("agentrix.cache.expires.netgroup", "-1");
        ADObject found = netgroups.findNetgroupByName(name, CACHE_OPS_DEFAULT);
        EXPECT_TRUE(!found || found.attributeExists("_negativeResponse", false)) << attr(found, "_dn");
    });
}

TEST(NetgroupPeer, NothingWhileTheControllerRejectsLdap)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox().run([&] {
        freshNetworkState();
        NetgroupSession session(lab);
        const CacheOps ops = CACHE_OPS_DEFAULT;
        LdapPortsRejected rejected(lab.dcIp());
        NetgroupObjectHelper& netgroups = NetgroupObjectHelper::instance();
        ADObjectList none = netgroups.findNetgroupsByTriple("", "(h1,u1,d1)", ops);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
        ADObject ng1 = netgroups.findNetgroupByName("ng1", ops);
        EXPECT_FALSE(ng1 && ng1.attributeExists("_negativeResponse", false)) << "no negative entry";
        EXPECT_FALSE(ng1 && ng1.attributeExists("_ngrTriples", false));
        EXPECT_TRUE(ADObjectHelper::findByFilter(DS_NETGROUP, "", "(_ngrName=ng1)")->empty());
    });
}

}  // namespace
}  // namespace vexo::test
