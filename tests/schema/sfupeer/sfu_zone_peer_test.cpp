// The SFU zones against the lab's dc1: vx-sfuzone (NIS domain vexolab,
// search base OU=vexo, an alternate domain) and vx-sfumap (all eight
// mappings): the zone's NIS domain and search base, its users as the
// enumeration walk lists them, lookups by Unix id (one, none, ambiguous,
// through a mapping), the zone list, the writes onto a user of the test's
// own (the msSFU30 names refused, the RFC 2307 ones taken) and an alternate
// domain's user found only when the joined domain has none. Expected values
// are read with python3-samba from the DC's own database. Each body runs in
// a child on a /var of its own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/session_data.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/setting.h"
#include "schema/sfuschema.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/runtime/record_capture.h"
#include "tests/schema/support/kiv_lab.h"
#include "tests/schema/support/zone_directory.h"
#include "tests/support/lab.h"
#include "wire/dn.h"

namespace vexo::test {
namespace {

const std::string VEXO_OU = "OU=vexo,DC=vexolab,DC=test";

// "user:<sAMAccountName>" -> uidNumber of the users with a uid that the
// zone's filter finds below OU=vexo; "attr:<dn>:<name>" -> the values
// (joined with "|") of the test user's attributes when a DN is given.
std::map<std::string, std::string> labSfuData(const Lab& lab, const std::string& dn = "")
{
    const auto lines = runPythonOracle(R"PY(
import sys
import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB
dc = sys.stdin.readline().strip()
dn = sys.stdin.readline().strip()
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
base = "OU=vexo," + str(db.domain_dn())
for u in db.search(base=base, scope=ldb.SCOPE_SUBTREE,
                   expression="(&(objectCategory=user)(msSFU30NisDomain=vexolab))",
                   attrs=["sAMAccountName", "uid", "uidNumber"]):
    if "uid" in u and "uidNumber" in u:
        print("user:%s\t%s" % (u["sAMAccountName"][0], u["uidNumber"][0]))
if dn:
    res = db.search(base=dn, scope=ldb.SCOPE_BASE,
                    attrs=["uidNumber", "uid", "loginShell", "unixHomeDirectory", "msSFU30NisDomain"])
    for name in ["uidNumber", "uid", "loginShell", "unixHomeDirectory", "msSFU30NisDomain"]:
        values = [str(v) for v in res[0].get(name, [])]
        print("attr:%s\t%s" % (name, "|".join(values) if values else "<absent>"))
)PY",
                                       {lab.dir() + "/dc", dn}, false);
    std::map<std::string, std::string> data;
    for (const std::string& line : lines) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            data[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return data;
}

// The alternate domain OTHER.EXAMPLE in the agent's tables: a caching
// binding over a directory in memory that answers the given filters.
class OtherDomain {
public:
    explicit OtherDomain(ADAgent& agent) : m_agent(agent)
    {
        ADObject info;
        info["cn"] = "OTHER.EXAMPLE";
        m_agent.domainInfo->push_back(info);
        auto binding = std::make_unique<ADCacheBinding>(&agent, "FILE:/nonexistent/other.cache", "OTHER.EXAMPLE", "",
                                                        "", false);
        binding->setBinding(std::make_unique<ZoneBinding>(directory, "OTHER.EXAMPLE", false));
        m_agent.bindings["OTHER.EXAMPLE"] = std::move(binding);
    }
    ~OtherDomain() { m_agent.bindings.erase("OTHER.EXAMPLE"); }
    OtherDomain(const OtherDomain&) = delete;
    OtherDomain& operator=(const OtherDomain&) = delete;

    std::shared_ptr<ZoneDirectory> directory = std::make_shared<ZoneDirectory>();

private:
    ADAgent& m_agent;
};

std::unique_ptr<SFUSchema> sfuSchema(const std::map<std::string, std::string>& zones, const char* name,
                                     const std::string& zone)
{
    std::unique_ptr<ExtSchema> made = createSchema(name, "", 1);
    std::unique_ptr<SFUSchema> schema(dynamic_cast<SFUSchema*>(made.release()));
    if (!schema)
        throw std::runtime_error("the factory made no SFU zone");
    schema->setZoneGuid(zones.at("guid:" + zone), true);
    return schema;
}

TEST(SfuZonePeer, ZoneDomainBaseUsersAndLookups)
{
    const Lab lab = Lab::fromEnvironment();
    const auto zones = labZoneData(lab);
    const auto data = labSfuData(lab);
    std::map<std::string, std::string> expected;
    for (const auto& [key, value] : data)
        expected[key.substr(5)] = value;
    ASSERT_EQ(expected.count("vx-sfu1"), 1U);
    ASSERT_EQ(expected.count("vx-alice"), 1U) << "the RFC 2307 users carry the NIS domain";
    ASSERT_EQ(expected.count("vx-sfux"), 0U);
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession sfu(lab);
        OtherDomain other(*sfu.session.agent);
        std::shared_ptr<SFUSchema> schema = sfuSchema(zones, "SFU_3_0:9", "vx-sfuzone");
        schema->init(sfu.session.binding);
        KivLabSession::setLevels({schema});
        UserObjectHelper::resetAttrLists();
        EXPECT_FALSE(schema->mappingLoaded());
        EXPECT_EQ(schema->getNisDomain(nullptr), "vexolab");
        EXPECT_EQ(loadSetting("sfudomain"), "vexolab");
        EXPECT_EQ(schema->getSearchBase(*sfu.session.binding), VEXO_OU);

        // The zone's users: the enumeration walk over the joined domain,
        // then the alternate one (which has none).
        SessionData walk;
        std::map<std::string, std::string> found;
        for (ADObject user = walk.nextItem(DS_USER); !isEmptyObject(user); user = walk.nextItem(DS_USER))
            found[entryValue(user, "sAMAccountName")] = entryValue(user, "_Uid");
        EXPECT_EQ(found, expected);

        CacheOps ops = 0;
        ADObject sfu1 = schema->findByUnixID(62001, "Person", ops);
        EXPECT_EQ(entryValue(sfu1, "sAMAccountName"), "vx-sfu1");
        RecordCapture warn("base.schema.sfu", Logger::WARN);
        EXPECT_TRUE(isEmptyObject(schema->findByUnixID(62002, "Person", ops)));
        EXPECT_EQ(RecordCapture::count("found >1 entry matching "), 1U);
        EXPECT_EQ(entryValue(schema->findByUnixName("sfu2", "Person", ops), "sAMAccountName"), "vx-sfu2");
        EXPECT_TRUE(isEmptyObject(schema->findByUnixName("sfux", "Person", ops)));

        // The alternate domain is asked only when dc1 has no match.
        ADObject otherUser("CN=sfuo,OU=Unix,DC=other,DC=example");
        otherUser["_objectCategory"] = "Person";
        otherUser["sAMAccountName"] = "vx-sfuo";
        other.directory->answers[schema->getUnixNameFilter("sfuo", "Person", nullptr)] = {otherUser};
        other.directory->answers[schema->getUnixNameFilter("sfu2", "Person", nullptr)] = {otherUser};
        EXPECT_EQ(entryValue(schema->findByUnixName("sfuo", "Person", ops), "sAMAccountName"), "vx-sfuo");
        EXPECT_EQ(entryValue(schema->findByUnixName("sfu2", "Person", ops), "sAMAccountName"), "vx-sfu2");
        EXPECT_EQ(other.directory->count("search"), 2U) << "sfux, sfuo";

        std::set<std::string> listed;
        const ADObjectList zoneList = schema->getZoneList(*sfu.session.binding, "");
        for (ADObject zone : *zoneList)
            listed.insert(entryValue(zone, "name"));
        EXPECT_EQ(listed, (std::set<std::string>{"vx-sfumap", "vx-sfuzone"}));
    });
}

TEST(SfuZonePeer, TheZonesMappingFindsByEmployeeNumber)
{
    const Lab lab = Lab::fromEnvironment();
    const auto zones = labZoneData(lab);
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession sfu(lab);
        OtherDomain other(*sfu.session.agent);
        auto schema = sfuSchema(zones, "SFU_3_0:9", "vx-sfumap");
        schema->init(sfu.session.binding);
        ASSERT_TRUE(schema->mappingLoaded());
        EXPECT_EQ(schema->nameSet(true).user.at("_Uid").name, "employeeNumber");
        CacheOps ops = 0;
        EXPECT_EQ(entryValue(schema->findByUnixID(62101, "Person", ops), "sAMAccountName"), "vx-sfu1");
        EXPECT_TRUE(isEmptyObject(schema->findByUnixID(62001, "Person", ops)));
    });
}

// The SFU zone of the test user's entry with the msSFU30 names.
std::unique_ptr<SFUSchema> writerSchema(const std::map<std::string, std::string>& zones, ADCacheBinding& binding)
{
    auto schema = sfuSchema(zones, "SFU_3_0V1:9", "vx-sfuzone");
    schema->init(&binding);
    return schema;
}

ADObject person(const std::string& dn)
{
    ADObject object(dn);
    object["_objectCategory"] = "Person";
    return object;
}

TEST(SfuZonePeer, WritesSwitchToTheNamesTheDirectoryHas)
{
    const Lab lab = Lab::fromEnvironment();
    const auto zones = labZoneData(lab);
    const std::string dn = "CN=vx-sfuw,OU=vexo,DC=vexolab,DC=test";
    // Made here, removed at the end whatever happens between.
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession sfu(lab);
        ADObject user(dn);
        user["objectClass"] = "user";
        user["sAMAccountName"] = "vx-sfuw";
        try {
            sfu.session.binding->remove(user, false);
        } catch (const VEXOException&) {
        }
        sfu.session.binding->add(user);

        auto schema = writerSchema(zones, *sfu.session.binding);
        ADObject target = person(dn);
        target["sAMAccountName"] = "vx-sfuw";
        target["sAMAccountName"].m_dirty = false;
        target["_Uid"] = "62050";
        target["_UnixName"] = "sfuw";
        target["_LoginShell"] = "/bin/sh";
        target["_HomeDirectory"] = "/home/sfuw";
        RecordCapture capture("base.schema.sfu");
        schema->addExtendedObject(target, *sfu.session.binding, 0);
        EXPECT_EQ(RecordCapture::count("updateExtendedObject assuming R2 is false for user vx-sfuw"), 1U);
        EXPECT_EQ(RecordCapture::count("Caught LDAP no such attribute, switching SFU schemas.."), 1U);
        EXPECT_FALSE(schema->isR2());
    });
    auto written = labSfuData(lab, dn);
    EXPECT_EQ(written["attr:uidNumber"], "62050");
    EXPECT_EQ(written["attr:uid"], "sfuw");
    EXPECT_EQ(written["attr:loginShell"], "/bin/sh");
    EXPECT_EQ(written["attr:unixHomeDirectory"], "/home/sfuw");
    EXPECT_EQ(written["attr:msSFU30NisDomain"], "vexolab");

    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession sfu(lab);
        auto schema = writerSchema(zones, *sfu.session.binding);
        schema->removeExtendedObject(person(dn), *sfu.session.binding);
    });
    auto removed = labSfuData(lab, dn);
    EXPECT_EQ(removed["attr:msSFU30NisDomain"], "<absent>");
    EXPECT_EQ(removed["attr:uidNumber"], "62050");

    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession sfu(lab);
        auto schema = writerSchema(zones, *sfu.session.binding);
        // A second removal finds nothing to clear and says nothing.
        EXPECT_EQ(raised([&] { schema->removeExtendedObject(person(dn), *sfu.session.binding); }),
                  "<no exception>");
        ADObject user(dn);
        sfu.session.binding->remove(user, false);
    });
}

}  // namespace
}  // namespace vexo::test
